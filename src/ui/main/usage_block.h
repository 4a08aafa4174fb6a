#pragma once

#include <optional>
#include <string>

namespace zuxa {

inline constexpr char USAGE_MARKER[] = "--- Usage Statistics ---";

// The counters a usage block carries. Only a text that contains USAGE_MARKER is read; each line
// with ":" is cut at its first ":", both sides trimmed, the key lower-cased.
struct UsageBlock {
    std::optional<std::string> words_typed;
    std::optional<std::string> api_calls;

    static std::optional<UsageBlock> parse(const std::string& text);
};

}  // namespace zuxa
