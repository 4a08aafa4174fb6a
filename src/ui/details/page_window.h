#pragma once

#include <vector>

namespace zuxa {

// One slot of a pagination bar's page-number group: a page button or an ellipsis.
struct PageSlot {
    bool ellipsis = false;
    int page = 0;  // 0 for an ellipsis
    bool current = false;
    bool first_page = false;  // the "1" that stands before the window, not a page of it

    bool operator==(const PageSlot&) const = default;
};

// The group of the right-aligned bar: two pages either side of the current one, with the
// first and last page and ellipses around that window.
std::vector<PageSlot> right_aligned_page_group(int current, int total_pages);

// The group of the centred bar: like the right-aligned one, but the window is widened to five
// consecutive pages whenever there are at least five.
std::vector<PageSlot> centred_page_group(int current, int total_pages);

// The group of a bar that has little room: the current page between the first and the last.
std::vector<PageSlot> compact_page_group(int current, int total_pages);

}  // namespace zuxa
