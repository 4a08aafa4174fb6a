#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8, the encoding of every text inside the program, and UTF-16 for the Windows
// wide-character functions.
//
// A malformed sequence decodes as one U+FFFD per maximal subpart (the Unicode Standard's
// recommended practice, also what Python and the WHATWG decoders do): a lead byte with the start
// of a valid sequence after it takes that whole truncated start, any other bad byte takes one.
// So "\xE2\x82" followed by "A" is U+FFFD "A", while an overlong "\xC0\x80" or a surrogate
// "\xED\xA0\x80" is one U+FFFD per byte. Every input decodes to the end.
namespace zuxa::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes the code point at `pos` (< text.size()) and moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

std::u32string decode_utf8(std::string_view utf8);
bool is_valid_utf8(std::string_view text);
// The text with each malformed sequence replaced by U+FFFD, so that it is always UTF-8.
std::string valid_utf8(std::string_view text);
// Code points, a malformed sequence counting as the one U+FFFD it decodes to.
std::size_t count_code_points(std::string_view text);

// A surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(char32_t code_point);
std::string encode_utf8(std::u32string_view text);

// UTF-8 cut at a byte count may end inside a character: the length without that partial one.
std::size_t whole_characters_length(std::string_view utf8);
// Each byte taken as the Latin-1 character of that number.
std::string latin1_to_utf8(std::string_view bytes);
// Valid UTF-8 without NULs, whatever another program sent.
std::string clean_utf8(std::string_view bytes);

// A lone surrogate becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace zuxa::text
