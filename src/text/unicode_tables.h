#pragma once

#include <cstddef>

// The generated tables behind unicode_text.h (scripts/gen-unicode-tables).
namespace zuxa::text::unicode_tables {

struct CodePointRange {
    char32_t first;
    char32_t last;
};
// The code points first, first + step, ... up to last all map to themselves plus delta.
struct CaseRun {
    char32_t first;
    char32_t last;
    int step;
    int delta;
};

extern const CodePointRange WORD_RANGES[];
extern const std::size_t WORD_RANGE_COUNT;
extern const CaseRun LOWER_RUNS[];
extern const std::size_t LOWER_RUN_COUNT;
extern const CaseRun UPPER_RUNS[];
extern const std::size_t UPPER_RUN_COUNT;

}  // namespace zuxa::text::unicode_tables
