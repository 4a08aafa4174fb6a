/*
 * Works out which page numbers and ellipses a pagination bar shows, from the current page and the
 * page count alone. Each public function picks a window of pages, and group_for_window puts the
 * first and last page around it.
 */
#include "ui/details/page_window.h"

#include <algorithm>

namespace zuxa {
namespace {

std::vector<PageSlot> group_for_window(int current, int total_pages, int first, int last) {
    std::vector<PageSlot> group;
    if (first > 1) {
        group.push_back({false, 1, current == 1, true});
        // With first at 2, page 1 already stands next to the window and no ellipsis is needed.
        if (first > 2) group.push_back({true, 0, false});
    }
    for (int page = first; page <= last; ++page) group.push_back({false, page, page == current});
    if (last < total_pages) {
        if (last < total_pages - 1) group.push_back({true, 0, false});
        group.push_back({false, total_pages, current == total_pages});
    }
    return group;
}

}  // namespace

std::vector<PageSlot> right_aligned_page_group(int current, int total_pages) {
    const int first = std::max(1, current - 2);
    const int last = std::min(total_pages, current + 2);
    return group_for_window(current, total_pages, first, last);
}

std::vector<PageSlot> centred_page_group(int current, int total_pages) {
    int first = std::max(1, current - 2);
    int last = std::min(total_pages, current + 2);
    // At page 9 of 10 the window 7..10 becomes 6..10; at page 2 of 10, 1..4 becomes 1..5.
    if (last - first < 4) {
        if (first == 1) {
            last = std::min(total_pages, 5);
        } else if (last == total_pages) {
            first = std::max(1, total_pages - 4);
        }
    }
    return group_for_window(current, total_pages, first, last);
}

std::vector<PageSlot> compact_page_group(int current, int total_pages) {
    return group_for_window(current, total_pages, current, current);
}

}  // namespace zuxa
