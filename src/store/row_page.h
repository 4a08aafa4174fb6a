#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zuxa {

// A search counts its matches only so far past the page it reads: every match of a word in
// a third of a million-row log costs tens of milliseconds to count, the first thousand well
// under one.
inline constexpr std::int64_t SEARCH_COUNT_STEP = 1000;

// How far a search counts for the page that begins at `offset`: the first multiple of
// SEARCH_COUNT_STEP beyond the page's end, so that the page after it is always counted.
inline std::int64_t search_count_limit(std::int64_t offset, std::int64_t per_page) {
    const std::int64_t end =
        std::max<std::int64_t>(offset, 0) + std::max<std::int64_t>(per_page, 0);
    return SEARCH_COUNT_STEP * (end / SEARCH_COUNT_STEP + 1);
}

// One page of a list as the store reads it.
template <typename Row>
struct RowPage {
    std::vector<Row> rows;
    // Rows of every page. A search that found more than search_count_limit rows says that
    // many and sets `capped`: there are more. It also sets it when it did not look at every
    // row (Database: search): there may be more.
    std::int64_t total = 0;
    bool capped = false;
};

}  // namespace zuxa
