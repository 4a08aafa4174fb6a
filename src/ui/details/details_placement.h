#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zuxa {

inline constexpr int DETAILS_WIDTH = 550;
inline constexpr int DETAILS_HEIGHT = 450;
inline constexpr int DATE_PICKER_WIDTH = 280;
inline constexpr int DATE_PICKER_HEIGHT = 320;

// Where a new details window goes: right of the main window with a 20-pixel gap, else left of
// it, else centred; kept on the screen vertically.
QPoint compute_details_position(const QRect& main_geometry, const QSize& screen_size);

// Where the date picker of a details window goes: its right edge 20 pixels inside the details
// window's right edge, its top just below the window's tabs (`tabs_bottom` pixels below the
// window's top), so that it never covers them; above the window when it would leave the screen.
QPoint compute_date_picker_position(const QPoint& details_top_left, int details_width,
                                    int tabs_bottom, const QSize& screen_size);

}  // namespace zuxa
