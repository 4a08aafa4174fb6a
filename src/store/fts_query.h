#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuxa {

// A search looks at no more of what was typed than this, so that a pasted page costs what a
// sentence costs: MAX_SEARCH_BYTES bytes of words (white space does not count; a word that the
// bound cuts is matched as the start of a word), and of those at most MAX_SEARCH_WORDS.
inline constexpr std::size_t MAX_SEARCH_BYTES = 256;
inline constexpr std::size_t MAX_SEARCH_WORDS = 16;

// Turns what the user typed into an FTS5 MATCH expression that searches it literally: every word
// becomes a quoted phrase (quotes inside doubled), so no character of the text is FTS5 syntax;
// the words are ANDed; the last one, from two letters on, is also a prefix unless the text ends
// in white space, so that a word being typed already finds. A NUL is dropped, a word repeated
// (in ASCII letters of either case) is searched once, and the bounds above apply. nullopt when
// the text is blank (no search); an empty expression when no word can match anything (only
// punctuation).
std::optional<std::string> fts_query(std::string_view text);

// The phrases of an expression that fts_query made, each an expression of its own ("word", or
// "word"* for the prefix).
std::vector<std::string> fts_query_phrases(std::string_view expression);

}  // namespace zuxa
