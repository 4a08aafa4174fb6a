/*
 * Computes top-left positions for the details window and its date picker from plain geometry,
 * taking the screen to start at 0,0.
 */
#include "ui/details/details_placement.h"

#include <algorithm>

namespace zuxa {

QPoint compute_details_position(const QRect& main_geometry, const QSize& screen_size) {
    constexpr int GAP = 20;
    int x = main_geometry.x() + main_geometry.width() + GAP;
    int y = main_geometry.y();
    if (x + DETAILS_WIDTH > screen_size.width()) {
        // For a main window at x 1300, 300 wide, on a 1920 screen, the right side would end at
        // 2170, so x becomes 730.
        x = main_geometry.x() - DETAILS_WIDTH - GAP;
        if (x < 0) x = (screen_size.width() - DETAILS_WIDTH) / 2;
    }
    if (y + DETAILS_HEIGHT > screen_size.height()) y = screen_size.height() - DETAILS_HEIGHT - GAP;
    // Reached when the main window starts above the screen or the screen is too short for the
    // window and gap.
    if (y < 0) y = GAP;
    return {x, y};
}

QPoint compute_date_picker_position(const QPoint& details_top_left, int details_width,
                                    int tabs_bottom, const QSize& screen_size) {
    constexpr int GAP = 20;
    int x = details_top_left.x() + details_width - DATE_PICKER_WIDTH - GAP;
    int y = details_top_left.y() + std::max(60, tabs_bottom + 4);
    if (x < 0) x = GAP;
    if (x + DATE_PICKER_WIDTH > screen_size.width())
        x = screen_size.width() - DATE_PICKER_WIDTH - GAP;
    if (y + DATE_PICKER_HEIGHT > screen_size.height())
        y = details_top_left.y() - DATE_PICKER_HEIGHT - GAP;
    return {x, y};
}

}  // namespace zuxa
