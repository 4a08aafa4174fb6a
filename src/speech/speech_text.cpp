/*
 * Splits, trims and counts UTF-8 text by decoding it one code point at a time, so that white space
 * of several bytes is recognised whole. The loops share one pattern: next_code_point moves pos
 * past the character it returns, so a position saved before the call marks the character's first
 * byte and pos its end.
 */
#include "speech/speech_text.h"

#include "text/utf8.h"

namespace zuxa::speech_text {

using text::next_code_point;

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_blank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_white_space(next_code_point(text, pos))) return false;
    }
    // Empty text never enters the loop and so counts as blank.
    return true;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const bool white = is_white_space(next_code_point(text, pos));
        // A word is cut when the first white space after it is met; further white space finds no
        // open word, so a run of it yields no empty piece.
        if (white && word_start != std::string_view::npos) {
            words.emplace_back(text.substr(word_start, here - word_start));
            word_start = std::string_view::npos;
        } else if (!white && word_start == std::string_view::npos) {
            word_start = here;
        }
    }
    // The last word has no white space behind it to close it.
    if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
    return words;
}

std::size_t count_characters(std::string_view text) {
    return text::count_code_points(text);
}

std::string trim(std::string_view text) {
    std::size_t pos = 0;
    std::size_t first = std::string_view::npos;
    std::size_t end = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        if (!is_white_space(next_code_point(text, pos))) {
            if (first == std::string_view::npos) first = here;
            // Moves on with each visible character, so inner white space stays: " a b " ends with
            // first 1 and end 4, giving "a b".
            end = pos;
        }
    }
    // Without this, substr would throw for a start of npos.
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, end - first));
}

std::size_t count_typed_characters(std::string_view word) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < word.size()) {
        const char32_t c = text::next_code_point(word, pos);
        if (c >= 0x20 && c != 0x7F) ++count;
    }
    return count;
}

}  // namespace zuxa::speech_text
