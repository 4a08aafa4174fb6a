#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "speech/vocabulary_lines.h"

namespace zuxa {

// The user's replacement list: "spoken => written", one rule a line, applied to each phrase
// before it is typed and stored.
//
// Whole words only: a match may neither follow nor be followed by a letter, digit or mark of
// any script, nor by an apostrophe (' or ’) between two of them, so "zuxa" is not replaced
// inside "Zuxaville" and "won" not inside "won't". White space inside the spoken words matches
// any run of white space. Case: spoken words written without capitals match in any case, and
// a match that starts with a capital gives a written form without capitals a capital first
// letter ("gonna => going to" makes "Gonna" "Going to"); a written form with capitals of its
// own goes in as written ("ebay => eBay" makes "Ebay" "eBay"). Spoken words with a capital
// match exactly that spelling, and the written form goes in as it stands. Where several rules match
// at one place the one covering the most text wins, between equals an exact one, then the
// earlier line. What a rule wrote is never matched again, so rules never chain or loop.
class ReplacementRules {
  public:
    struct Parsed;
    // Every line a rule or a problem; the problems' lines are skipped.
    static Parsed parse(std::string_view content);

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }
    std::string apply(std::string_view text) const;

  private:
    struct Rule {
        std::u32string spoken;  // one U+0020 between words
        std::u32string written;
        bool any_case = false;
        bool takes_capital = false;  // any case, and the written form has no capital of its own
    };
    // The length in code points of the match of `rule` at `at`, 0 for none.
    static std::size_t _match(const Rule& rule, const std::u32string& text, std::size_t at);

    std::vector<Rule> rules_;
};

struct ReplacementRules::Parsed {
    ReplacementRules rules;
    std::vector<vocabulary::LineProblem> problems;
};

}  // namespace zuxa
