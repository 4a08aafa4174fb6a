#include "ui/main/usage_block.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zuxa {
namespace {

std::string trim(const std::string& s) {
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    auto begin = std::find_if(s.begin(), s.end(), not_space);
    auto end = std::find_if(s.rbegin(), s.rend(), not_space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

}  // namespace

std::optional<UsageBlock> UsageBlock::parse(const std::string& text) {
    if (text.find(USAGE_MARKER) == std::string::npos) return std::nullopt;
    UsageBlock block;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trim(line.substr(0, colon));
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string value = trim(line.substr(colon + 1));
        if (key == "words typed")
            block.words_typed = value;
        else if (key == "api calls")
            block.api_calls = value;
    }
    return block;
}

}  // namespace zuxa
