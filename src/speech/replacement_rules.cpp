/*
 * Reads lines of the form "spoken => written" into rules and applies them to recognised text.
 * parse() brings the spoken side to a fixed form that _match() relies on, and reports unusable
 * lines as problems while keeping the rest. apply() walks the text once in code points, asks
 * _match() at each word start how far every rule reaches, and takes the longest. Replacements are
 * not scanned again, so one rule cannot feed another.
 */
#include "speech/replacement_rules.h"

#include <algorithm>
#include <map>

#include "speech/speech_text.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace zuxa {

namespace {

constexpr std::string_view ARROW = "=>";

// The words of `spoken` with one U+0020 between each two.
std::u32string spoken_form(std::string_view spoken) {
    // "  New   York " becomes "New York". The single space lets _match() treat it as any run of
    // white space. Input without words gives an empty string, which parse() reports.
    std::u32string out;
    for (const std::string& word : speech_text::split_words(spoken)) {
        if (!out.empty()) out.push_back(U' ');
        out += text::decode_utf8(word);
    }
    return out;
}

bool has_capital(const std::u32string& s) {
    for (char32_t c : s) {
        if (text::is_upper(c)) return true;
    }
    return false;
}

bool is_apostrophe(char32_t c) {
    return c == U'\'' || c == U'\u2019';
}

// Whether text[i] belongs to a word: a word character, or an apostrophe with one on each side
// ("won't" is one word, not "won" and "t").
bool in_word(const std::u32string& text, std::size_t i) {
    // Callers may pass an index one past the end, as _match() does when a rule ends with the text.
    if (i >= text.size()) return false;
    if (text::is_word_character(text[i])) return true;
    return is_apostrophe(text[i]) && i > 0 && i + 1 < text.size() &&
           text::is_word_character(text[i - 1]) && text::is_word_character(text[i + 1]);
}

}  // namespace

ReplacementRules::Parsed ReplacementRules::parse(std::string_view content) {
    Parsed out;
    vocabulary::Lines lines = vocabulary::read_lines(content);
    out.problems = std::move(lines.problems);
    // The first line of each spoken form, to name it when a later one repeats it.
    std::map<std::u32string, int> first_line;
    for (const vocabulary::Line& line : lines.lines) {
        // The first arrow splits the line, so "a => b => c" writes "b => c".
        const std::size_t arrow = line.text.find(ARROW);
        if (arrow == std::string::npos) {
            out.problems.push_back({line.number, "no \"=>\" between spoken and written words"});
            continue;
        }
        Rule rule;
        rule.spoken = spoken_form(std::string_view(line.text).substr(0, arrow));
        rule.written = text::decode_utf8(speech_text::trim(line.text.substr(arrow + ARROW.size())));
        if (rule.spoken.empty()) {
            out.problems.push_back({line.number, "nothing before \"=>\""});
            continue;
        }
        if (rule.written.empty()) {
            out.problems.push_back({line.number, "nothing after \"=>\""});
            continue;
        }
        // A capital on the spoken side makes the rule match case exactly. "gonna => going to"
        // matches any case and can take a capital, while "ada => Ada" matches any case but is
        // written as it stands.
        rule.any_case = !has_capital(rule.spoken);
        rule.takes_capital = rule.any_case && !has_capital(rule.written);
        // The key keeps its case, so "Ada" and "ada" are two rules. The earlier of two identical
        // forms wins.
        const auto [it, fresh] = first_line.emplace(rule.spoken, line.number);
        if (!fresh) {
            out.problems.push_back(
                {line.number, "the same spoken words as line " + std::to_string(it->second)});
            continue;
        }
        out.rules.rules_.push_back(std::move(rule));
    }
    // The problems in line order, the UTF-8 ones among the others.
    std::stable_sort(out.problems.begin(), out.problems.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
    return out;
}

// Returns how many code points of the text the rule covers, or 0 for no match. This can exceed the
// length of the rule: "new york" against "new   york" gives 10, not 8.
std::size_t ReplacementRules::_match(const Rule& rule, const std::u32string& text, std::size_t at) {
    std::size_t pos = at;
    for (char32_t want : rule.spoken) {
        if (want == U' ') {
            if (pos >= text.size() || !speech_text::is_white_space(text[pos])) return 0;
            while (pos < text.size() && speech_text::is_white_space(text[pos])) ++pos;
            continue;
        }
        if (pos >= text.size()) return 0;
        const char32_t got = text[pos];
        if (rule.any_case ? text::to_lower(got) != text::to_lower(want) : got != want) return 0;
        ++pos;
    }
    // The match must end where a word ends: "cat" fails in "cats", and "won" fails in "won't".
    if (in_word(text, pos)) return 0;
    return pos - at;
}

std::string ReplacementRules::apply(std::string_view utf8) const {
    if (rules_.empty()) return std::string(utf8);
    const std::u32string text = text::decode_utf8(utf8);
    std::u32string out;
    out.reserve(text.size());
    bool replaced = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // A match may start only at a word start, so "art" is not found inside "cart".
        const bool boundary = i == 0 || !in_word(text, i - 1);
        const Rule* best = nullptr;
        std::size_t best_length = 0;
        if (boundary) {
            for (const Rule& rule : rules_) {
                const std::size_t length = _match(rule, text, i);
                // On equal length a case-exact rule beats a caseless one, whichever comes first:
                // for "Ada", the rule for "Ada" wins over that for "ada".
                const bool more_exact =
                    best && length == best_length && best->any_case && !rule.any_case;
                if (length > best_length || more_exact) {
                    best = &rule;
                    best_length = length;
                }
            }
        }
        if (!best) {
            out.push_back(text[i++]);
            continue;
        }
        std::u32string written = best->written;
        // With "gonna => going to", "Gonna" becomes "Going to". Indexing the first character is
        // valid because parse() refuses an empty written side.
        if (best->takes_capital && text::is_upper(text[i])) written[0] = text::to_upper(written[0]);
        out += written;
        // Advances by the length matched in the source text, not by that of the rule or the
        // replacement.
        i += best_length;
        replaced = true;
    }
    // Untouched text goes on byte for byte, as the service sent it.
    if (!replaced) return std::string(utf8);
    return text::encode_utf8(out);
}

}  // namespace zuxa
