#pragma once

#include <QString>

class QWidget;

namespace zuxa {

// Attaches a hover tooltip to `widget`: shown at the pointer + (10, 10) on enter, gone on leave
// or after 2000 ms. A second call replaces the earlier text. The text is shown as plain text.
void create_tooltip(QWidget* widget, const QString& text);

// The tooltip window `widget` shows right now, or nullptr.
QWidget* current_tooltip(QWidget* widget);

inline constexpr int TOOLTIP_LIFE_MS = 2000;

}  // namespace zuxa
