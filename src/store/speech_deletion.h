#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuxa {

// What a deletion of utterances did (or, counted only, would do).
struct SpeechDeletion {
    std::int64_t rows = 0;
    // Of those, rows no digest has sent to the language model yet.
    std::int64_t unprocessed = 0;
    // Why nothing was deleted (already logged); empty on success.
    std::optional<std::string> failure;
    // The failure is another connection's lock, held past the busy time-out.
    bool locked = false;

    bool ok() const { return !failure; }
};

}  // namespace zuxa
