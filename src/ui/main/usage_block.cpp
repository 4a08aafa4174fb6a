/*
 * Reads the two known counters out of a usage text line by line and ignores other keys; a counter
 * without a line stays empty.
 */
#include "ui/main/usage_block.h"

#include <sstream>

#include "text/ascii.h"

namespace zuxa {

std::optional<UsageBlock> UsageBlock::parse(const std::string& text) {
    if (text.find(USAGE_MARKER) == std::string::npos) return std::nullopt;
    UsageBlock block;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key =
            text::to_lower_ascii(text::trim_view(std::string_view(line).substr(0, colon)));
        const std::string value = text::trim(std::string_view(line).substr(colon + 1));
        // Values stay text, unchecked, and a repeated key overwrites the earlier value. "API
        // Calls: 12" sets api_calls to "12".
        if (key == "words typed")
            block.words_typed = value;
        else if (key == "api calls")
            block.api_calls = value;
    }
    return block;
}

}  // namespace zuxa
