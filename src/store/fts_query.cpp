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

std::size_t code_points(std::string_view word) {
    std::size_t n = 0;
    for (const char c : word)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The same word for the index in any case of its ASCII letters.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y &&
            (x >= 0x80 || y >= 0x80 || text::to_lower_ascii(a[i]) != text::to_lower_ascii(b[i])))
            return false;
    }
    return true;
}

// Drops the bytes of a UTF-8 sequence that the end of `word` cuts short.
void drop_cut_sequence(std::string& word) {
    std::size_t lead = word.size();
    while (lead > 0 && (static_cast<unsigned char>(word[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return;
    const auto c = static_cast<unsigned char>(word[lead - 1]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (word.size() - (lead - 1) < length) word.resize(lead - 1);
}

}  // namespace

std::optional<std::string> fts_query(std::string_view text) {
    // The words, as far as MAX_SEARCH_BYTES of them reach; white space and NULs do not count.
    std::vector<std::string> words;
    std::optional<std::size_t> prefix_word;  // the word being typed, when there is one
    std::string word;
    std::size_t taken = 0;
    bool ends_in_word = false;
    bool cut = false;
    for (const char c : text) {
        if (c == '\0') continue;
        if (is_ascii_white_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            ends_in_word = false;
            continue;
        }
        if (taken == MAX_SEARCH_BYTES) {
            cut = true;
            break;
        }
        word += c;
        ++taken;
        ends_in_word = true;
    }
    // A word that the bound cuts is searched for as the start of the word it is.
    if (cut) drop_cut_sequence(word);
    if (!word.empty()) {
        words.push_back(std::move(word));
        if (cut || ends_in_word) prefix_word = words.size() - 1;
    }
    if (words.empty()) return std::nullopt;

    std::vector<std::string_view> kept;
    bool prefix = false;
    for (std::size_t w = 0; w < words.size() && kept.size() < MAX_SEARCH_WORDS; ++w) {
        if (!has_token_characters(words[w])) continue;
        bool repeated = false;
        for (const std::string_view earlier : kept)
            repeated = repeated || same_word(earlier, words[w]);
        // A repeat of the word being typed adds nothing either: the whole word is asked for.
        if (repeated) continue;
        kept.push_back(words[w]);
        prefix = prefix_word == w;
    }
    std::string query;
    for (std::size_t w = 0; w < kept.size(); ++w) {
        if (!query.empty()) query += ' ';
        query += '"';
        for (const char c : kept[w]) {
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
        // One letter is no useful prefix (it would match most of the log).
        if (prefix && w + 1 == kept.size() && code_points(kept[w]) >= 2) query += '*';
    }
    return query;
}

std::vector<std::string> fts_query_phrases(std::string_view expression) {
    // Phrases are separated by one space outside quotes; a quote inside one is doubled, which
    // leaves the count of quotes before a separator even.
    std::vector<std::string> phrases;
    std::string phrase;
    bool quoted = false;
    for (const char c : expression) {
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!phrase.empty()) phrases.push_back(std::move(phrase));
            phrase.clear();
            continue;
        }
        phrase += c;
    }
    if (!phrase.empty()) phrases.push_back(std::move(phrase));
    return phrases;
}

}  // namespace zuxa
