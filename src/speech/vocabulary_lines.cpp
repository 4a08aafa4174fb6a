/*
 * Cuts a vocabulary file's content into trimmed, numbered lines and sets aside those that are not
 * valid UTF-8.
 */
#include "speech/vocabulary_lines.h"

#include "speech/speech_text.h"
#include "text/utf8.h"

namespace zuxa::vocabulary {

namespace {
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
}  // namespace

Lines read_lines(std::string_view content) {
    Lines out;
    if (content.substr(0, UTF8_BOM.size()) == UTF8_BOM) content.remove_prefix(UTF8_BOM.size());
    int number = 0;
    while (!content.empty()) {
        // Counted before any line is skipped, so the numbers match the file.
        ++number;
        const std::size_t end = content.find('\n');
        std::string_view raw = content.substr(0, end);
        // A last line without a line feed takes all that remains, which ends the loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (!text::is_valid_utf8(raw)) {
            out.problems.push_back({number, "not UTF-8 text"});
            continue;
        }
        std::string line = speech_text::trim(raw);
        // Tested after trimming, so an indented "#" also starts a comment.
        if (line.empty() || line.front() == '#') continue;
        out.lines.push_back({number, std::move(line)});
    }
    return out;
}

}  // namespace zuxa::vocabulary
