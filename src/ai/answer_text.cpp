/*
 * Plain string scans over a model answer: they remove a code fence, cut out a bracketed part,
 * measure nesting and shorten text. Each works only on its arguments and keeps no state, so the
 * caller decides the order.
 */
#include "ai/answer_text.h"

#include <vector>

#include "text/utf8.h"

namespace zuxa::answer_text {

std::string strip_fence(const std::string& trimmed) {
    if (trimmed.rfind("```", 0) != 0) return trimmed;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = trimmed.find('\n', start);
        lines.push_back(
            trimmed.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    if (!lines.empty() && lines.front().rfind("```", 0) == 0) lines.erase(lines.begin());
    // Tested for empty again because a lone fence line leaves nothing after the erase above.
    // Without a closing fence the last line is kept.
    if (!lines.empty() && lines.back().rfind("```", 0) == 0) lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<std::string> stretch(const std::string& text, char open, char close) {
    const std::size_t first = text.find(open);
    const std::size_t last = text.rfind(close);
    if (first == std::string::npos || last == std::string::npos || last < first) {
        return std::nullopt;
    }
    return text.substr(first, last - first + 1);
}

int nesting_depth(const std::string& text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so \" does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            // One level past the limit settles the question: with limit 2, "[[[[" returns 3, not
            // 4.
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string head(const std::string& text, std::size_t max_chars) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size() && count < max_chars) {
        text::next_code_point(text, pos);
        ++count;
    }
    return text.substr(0, pos);
}

}  // namespace zuxa::answer_text
