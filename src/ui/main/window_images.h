#pragma once

#include <QPixmap>

#include "ui/kit/palette.h"
#include "ui/main/dictoro_gui.h"

namespace zuxa::main_window {

// The rounded images the window shows from the start: built by the layout, rendered ahead by
// DictoroGUI::prefetch_images.
struct RoundedShape {
    int width, height, radius;
    const char* color;
};
inline constexpr RoundedShape STATUS_CARD_IMAGE{384, 100, 16, COLOR_CARD};
inline constexpr RoundedShape LOG_PANEL_IMAGE{384, DictoroGUI::LOG_PANEL_HEIGHT, 16, "#161616"};
inline constexpr RoundedShape STAT_CARD_IMAGE{116, 70, 14, COLOR_CARD};
// The faces of the toggle, the status pill, the writing-mode and the notes buttons.
inline constexpr RoundedShape BUTTON_IMAGES[] = {{80, 32, 16, COLOR_ACCENT},
                                                 {120, 22, 11, "#222222"},
                                                 {344, 36, 18, COLOR_ACCENT},
                                                 {344, 36, 18, COLOR_TEXT_WHITE}};

const QPixmap& rounded_image(const RoundedShape& shape);

}  // namespace zuxa::main_window
