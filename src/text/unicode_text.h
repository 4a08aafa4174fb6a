#pragma once

// Unicode character classes and case for matching words in any script, the same under every
// C locale (the C library's iswalpha and towlower follow the user's, and know only ASCII in
// the "C" one). Simple one-to-one mappings only: a character whose case takes two ("ß" to
// "SS") keeps its own.
namespace zuxa::text {

// Letters, combining marks, digits and other numbers, and connector punctuation ("_"): what a
// word is made of, so that "Zuxa" is not a whole word inside "Zuxaville" nor "Zuxaé".
bool is_word_character(char32_t c);
char32_t to_lower(char32_t c);
char32_t to_upper(char32_t c);
// Has a lower-case form other than itself.
bool is_upper(char32_t c);

}  // namespace zuxa::text
