#include "store/fts_query.h"

#include <cctype>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa {
namespace {

using text::is_ascii_white_space;

// Symbols and punctuation outside ASCII that the tokenizer also separates on: general
// punctuation, arrows to dingbats, CJK punctuation, variation selectors, and the emoji planes.
bool is_separator_code_point(char32_t c) {
    return (c >= 0x2000 && c <= 0x206F) || (c >= 0x2190 && c <= 0x27BF) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0x1F000 && c <= 0x1FAFF);
}

// The tokenizer treats punctuation and symbols as separators, so a word made of nothing else has
// no token; as a phrase it would match nothing and take every other word down with it.
bool has_token_characters(std::string_view word) {
    std::size_t pos = 0;
    while (pos < word.size()) {
        const char32_t c = text::next_code_point(word, pos);
        if (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : !is_separator_code_point(c))
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> fts_query(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_white_space(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !is_ascii_white_space(text[i])) ++i;
        if (i > begin) words.push_back(text.substr(begin, i - begin));
    }
    if (words.empty()) return std::nullopt;
    const bool last_is_prefix = !is_ascii_white_space(text.back());
    std::string query;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (!has_token_characters(words[w])) continue;
        if (!query.empty()) query += ' ';
        query += '"';
        for (const char c : words[w]) {
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
        // One letter is no useful prefix (it would match most of the log).
        if (last_is_prefix && w + 1 == words.size() && text::count_code_points(words[w]) >= 2)
            query += '*';
    }
    return query;
}

}  // namespace zuxa
