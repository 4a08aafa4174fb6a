#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuxa {

// Turns what the user typed into an FTS5 MATCH expression that searches it literally: every word
// becomes a quoted phrase (quotes inside doubled), so no character of the text is FTS5 syntax;
// the words are ANDed; the last one, from two letters on, is also a prefix unless the text ends
// in white space, so that a word being typed already finds. nullopt when the text is blank (no
// search); an empty expression when no word can match anything (only punctuation).
std::optional<std::string> fts_query(std::string_view text);

}  // namespace zuxa
