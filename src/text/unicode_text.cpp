/*
 * Classifies and maps code points by binary search in tables, with ASCII answered first by plain
 * comparisons. The searches need each table sorted by first and without overlaps, since only the
 * last entry starting at or before the character is looked at.
 */
#include "text/unicode_text.h"

#include <algorithm>

#include "text/unicode_tables.h"

namespace zuxa::text {

namespace {

using unicode_tables::CaseRun;
using unicode_tables::CodePointRange;

char32_t map_case(char32_t c, const CaseRun* runs, std::size_t count) {
    const CaseRun* end = runs + count;
    // The last run starting at or before c.
    const CaseRun* it =
        std::upper_bound(runs, end, c, [](char32_t v, const CaseRun& r) { return v < r.first; });
    if (it == runs) return c;
    const CaseRun& run = *(it - 1);
    // With first 0x100 and step 2, 0x102 is mapped, while 0x101 lies between two steps and comes
    // back unchanged.
    if (c > run.last || (c - run.first) % static_cast<char32_t>(run.step) != 0) return c;
    // Summed in a signed type because delta can be negative.
    return static_cast<char32_t>(static_cast<long>(c) + run.delta);
}

}  // namespace

bool is_word_character(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    const CodePointRange* begin = unicode_tables::WORD_RANGES;
    const CodePointRange* end = begin + unicode_tables::WORD_RANGE_COUNT;
    const CodePointRange* it = std::upper_bound(
        begin, end, c, [](char32_t v, const CodePointRange& r) { return v < r.first; });
    // When it is begin, c lies before the first range and there is no entry to step back to.
    return it != begin && c <= (it - 1)->last;
}

char32_t to_lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return map_case(c, unicode_tables::LOWER_RUNS, unicode_tables::LOWER_RUN_COUNT);
}

char32_t to_upper(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return map_case(c, unicode_tables::UPPER_RUNS, unicode_tables::UPPER_RUN_COUNT);
}

bool is_upper(char32_t c) {
    return to_lower(c) != c;
}

}  // namespace zuxa::text
