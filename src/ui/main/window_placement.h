#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zuxa {

// Top-left corner that keeps a window of `window` size on `screen` (a screen's geometry, with its
// origin): moved left and up until its right and bottom edges are on the screen, then right and
// down until its top-left corner is. A window larger than the screen keeps its top-left corner,
// and so its header, visible.
QPoint clamp_to_screen(QPoint position, QSize window, QRect screen);

// Where the main window opens: x 20 from the screen's left edge, top at (screen height - window
// height) / 2 rounded down. When the window does not fit there inside `available` (the screen
// without its panels), it is clamped into `available` instead, so that a short or scaled screen
// never puts the header and Start above the top edge.
QPoint initial_position(QSize window, QRect screen, QRect available);

}  // namespace zuxa
