#include "ui/main/window_placement.h"

#include <algorithm>

namespace zuxa {

QPoint clamp_to_screen(QPoint position, QSize window, QSize screen) {
    const int x = std::max(0, std::min(position.x(), screen.width() - window.width()));
    const int y = std::max(0, std::min(position.y(), screen.height() - window.height()));
    return {x, y};
}

QPoint initial_position(QSize window, QSize screen) {
    const int diff = screen.height() - window.height();
    // Floor division, also for a screen lower than the window.
    const int y = diff >= 0 ? diff / 2 : -((-diff + 1) / 2);
    return {20, y};
}

}  // namespace zuxa
