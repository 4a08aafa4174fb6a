/*
 * Trims and changes case byte by byte with plain comparisons; trim_view finds the bounds, and trim
 * copies what lies between them.
 */
#include "text/ascii.h"

namespace zuxa::text {

bool is_ascii_white_space(char c) {
    return ASCII_WHITE_SPACE.find(c) != std::string_view::npos;
}

std::string_view trim_view(std::string_view text, std::string_view white_space) {
    const auto first = text.find_first_not_of(white_space);
    // Text that is empty or all white space has no character to keep. Past this check, last is
    // always found, at or after first.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(white_space);
    return text.substr(first, last - first + 1);
}

std::string trim(std::string_view text, std::string_view white_space) {
    return std::string(trim_view(text, white_space));
}

char to_lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char to_upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

}  // namespace zuxa::text
