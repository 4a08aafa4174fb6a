#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuxa {

// One speech-log row as the reads return it.
struct SpeechLogRow {
    std::int64_t id = 0;
    std::string speech_text;
    std::optional<std::string> application_name;  // names joined by ", ", or null
    std::string timestamp;                        // local time text, as stored

    bool operator==(const SpeechLogRow&) const = default;
};

}  // namespace zuxa
