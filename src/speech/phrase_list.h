#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "speech/vocabulary_lines.h"

namespace zuxa {

// The user's phrase list: one word or phrase a line, which the speech service is asked to
// expect (names, terms of the trade). A phrase given twice is sent once.
struct PhraseList {
    std::vector<std::string> phrases;
    std::vector<vocabulary::LineProblem> problems;

    static PhraseList parse(std::string_view content);
};

}  // namespace zuxa
