#pragma once

#include <algorithm>
#include <cstdint>

namespace zuxa {

// Paging of one list of the details window.
struct PageState {
    int current_page = 1;
    int page_size = 10;
    std::int64_t total_count = 0;
    int total_pages = 1;
    // A search counted only as far as total_count: there are more rows, and pages.
    bool total_capped = false;

    static int pages_for(std::int64_t total_count, int page_size) {
        if (page_size < 1 || total_count < 1) return 1;
        return static_cast<int>(
            std::max<std::int64_t>(1, (total_count + page_size - 1) / page_size));
    }

    void set(int page, std::int64_t total, bool capped = false) {
        current_page = page;
        total_count = total;
        total_pages = pages_for(total, page_size);
        total_capped = capped;
    }
};

}  // namespace zuxa
