#pragma once

#include <string>
#include <string_view>
#include <vector>

// The line format both vocabulary files share: UTF-8 with or without a byte-order mark, LF or
// CRLF line ends, blank lines and lines starting with "#" ignored.
namespace zuxa::vocabulary {

struct Line {
    int number = 0;    // from 1, as an editor counts them
    std::string text;  // without its line end and surrounding white space
};

// A line that was skipped, with the reason in words for the log panel.
struct LineProblem {
    int number = 0;
    std::string reason;
};

struct Lines {
    std::vector<Line> lines;
    std::vector<LineProblem> problems;  // lines that are not UTF-8
};

Lines read_lines(std::string_view content);

}  // namespace zuxa::vocabulary
