#pragma once

#include <string>
#include <string_view>

// ASCII steps on UTF-8 text that give the same result under every C locale: std::isspace,
// std::tolower and std::toupper follow the user's, so that under a Turkish one "I" does not
// lower to "i", and under a single-byte one they rewrite the bytes of UTF-8 sequences. Bytes
// from 0x80 up are never touched, so UTF-8 stays UTF-8.
namespace zuxa::text {

// The C locale's white space: space, tab, line feed, vertical tab, form feed, carriage return.
// What a file, a console line or a service's text may carry around its content; white space
// outside ASCII is the speech layer's matter.
inline constexpr std::string_view ASCII_WHITE_SPACE = " \t\n\v\f\r";
// Around a header's name and value: the optional white space of HTTP (space, tab) and what is
// left of a header line's end (CR, LF).
inline constexpr std::string_view HEADER_WHITE_SPACE = " \t\r\n";

bool is_ascii_white_space(char c);

// The text without the leading and trailing characters of `white_space`. The view points into
// `text`.
std::string_view trim_view(std::string_view text, std::string_view white_space = ASCII_WHITE_SPACE);
std::string trim(std::string_view text, std::string_view white_space = ASCII_WHITE_SPACE);

char to_lower_ascii(char c);
char to_upper_ascii(char c);
std::string to_lower_ascii(std::string_view text);

}  // namespace zuxa::text
