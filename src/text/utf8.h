#pragma once

#include <string>

namespace zuxa::text {

// Code points of a UTF-8 text; a malformed sequence becomes U+FFFD, one per bad byte.
std::u32string decode_utf8(const std::string& utf8);
std::string encode_utf8(char32_t code_point);
std::string encode_utf8(const std::u32string& text);
// UTF-16 for the Windows wide-character functions.
std::u16string utf8_to_utf16(const std::string& utf8);
std::string utf16_to_utf8(const std::u16string& utf16);

std::string to_lower_ascii(std::string text);
std::string trim(const std::string& text);

}  // namespace zuxa::text
