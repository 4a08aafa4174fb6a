#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text rules shared by the session and the voice commands. Recognised text is UTF-8; white space
// is every Unicode white-space character, so a no-break space from the service separates words
// just like a blank.
namespace zuxa::speech_text {

bool is_white_space(char32_t c);

// True when the text is empty or holds only white space.
bool is_blank(std::string_view text);

// The pieces between runs of white space, in order; never an empty piece.
std::vector<std::string> split_words(std::string_view text);

// Number of characters (code points), the way the usage counters count them.
std::size_t count_characters(std::string_view text);

// Characters that typing a word leaves in a window: control characters are never typed.
std::size_t count_typed_characters(std::string_view word);
// The text without leading and trailing white space.
std::string trim(std::string_view text);

}  // namespace zuxa::speech_text
