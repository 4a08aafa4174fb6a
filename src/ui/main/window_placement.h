#pragma once

#include <QPoint>
#include <QSize>

namespace zuxa {

// Top-left corner that keeps a window of `window` size fully on a screen of `screen` size:
// x = max(0, min(x, screen width - window width)), y likewise.
QPoint clamp_to_screen(QPoint position, QSize window, QSize screen);

// Where the main window opens: x 20, top at (screen height - window height) / 2 rounded down.
QPoint initial_position(QSize window, QSize screen);

}  // namespace zuxa
