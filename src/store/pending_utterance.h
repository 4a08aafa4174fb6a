#pragma once

#include <optional>
#include <string>

namespace zuxa {

// One utterance as it is to be stored in the speech log, with the time it was said.
struct PendingUtterance {
    std::string timestamp;  // local time in the stored form
    std::string speech_text;
    std::optional<std::string> application_text;

    bool operator==(const PendingUtterance&) const = default;
};

}  // namespace zuxa
