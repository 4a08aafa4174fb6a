/*
 * Turns phrase list text into distinct phrases in first-seen order, passing on the line reader's
 * problems.
 */
#include "speech/phrase_list.h"

#include <set>

namespace zuxa {

PhraseList PhraseList::parse(std::string_view content) {
    PhraseList out;
    vocabulary::Lines lines = vocabulary::read_lines(content);
    out.problems = std::move(lines.problems);
    std::set<std::string> seen;
    for (vocabulary::Line& line : lines.lines) {
        // Repeats are found by exact text, so "Ada" and "ada" both stay.
        if (seen.insert(line.text).second) out.phrases.push_back(std::move(line.text));
    }
    return out;
}

}  // namespace zuxa
