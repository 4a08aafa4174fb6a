/*
 * Computes window positions from plain rectangles, without touching a widget or screen object.
 */
#include "ui/main/window_placement.h"

#include <algorithm>

namespace zuxa {

QPoint clamp_to_screen(QPoint position, QSize window, QRect screen) {
    // The outer max lets the left and top edges win: a window 500 high on a screen 400 high gets
    // -100 from min, then 0.
    const int x = std::max(screen.left(),
                           std::min(position.x(), screen.left() + screen.width() - window.width()));
    const int y = std::max(
        screen.top(), std::min(position.y(), screen.top() + screen.height() - window.height()));
    return {x, y};
}

QPoint initial_position(QSize window, QRect screen, QRect available) {
    // A difference of -5 gives y -3, where plain integer division would give -2.
    const int diff = screen.height() - window.height();
    // Floor division, also for a screen lower than the window.
    const int y = diff >= 0 ? diff / 2 : -((-diff + 1) / 2);
    const QPoint designed = screen.topLeft() + QPoint(20, y);
    const QRect area = available.isValid() ? available : screen;
    if (area.contains(QRect(designed, window))) return designed;
    return clamp_to_screen(designed, window, area);
}

}  // namespace zuxa
