#pragma once

#include <QFont>
#include <QString>

namespace zuxa {

// Width of a badge: the text measured in the badge's own font, plus padding, at least `minimum`.
int calculate_badge_width(const QString& text, const QString& font_family, int font_size,
                          QFont::Weight font_weight, int padding, int minimum);

}  // namespace zuxa
