#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace zuxa {

// The two families the details window draws with. "Consolas" is substituted by DejaVu Sans Mono
// where it is not installed (see install_details_font_substitutes).
inline QFont dejavu_font(int points, bool bold = false) {
    return QFont(QStringLiteral("DejaVu Sans"), points, bold ? QFont::Bold : QFont::Normal);
}

inline QFont consolas_font(int points, bool bold = false) {
    return QFont(QStringLiteral("Consolas"), points, bold ? QFont::Bold : QFont::Normal);
}

void install_details_font_substitutes();

// A label that shows its text as plain text, never as markup.
QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const QString& color,
                    const QString& background);

// The centred grey message row that stands in for an empty list ("No actions", ...).
QWidget* empty_list_row(const QString& text, int points, int vertical_margin);

}  // namespace zuxa
