/*
 * Measures text for a badge, which must paint with the same family, size and weight; 30 measured
 * pixels, padding 16 and minimum 50 give 50.
 */
#include "ui/details/badge_width.h"

#include <QFontMetrics>
#include <algorithm>

namespace zuxa {

int calculate_badge_width(const QString& text, const QString& font_family, int font_size,
                          QFont::Weight font_weight, int padding, int minimum) {
    QFont font(font_family, font_size, font_weight);
    const int measured = QFontMetrics(font).horizontalAdvance(text);
    return std::max(measured + padding, minimum);
}

}  // namespace zuxa
