#pragma once

#include <QFont>
#include <QPoint>
#include <QString>
#include <string>

class QLabel;
class QWidget;

// Small helpers shared by the main window's files. Their own namespace keeps them apart from the
// details window's helpers of the same names.
namespace zuxa::main_window {

QString q(const char* text);
QString q(const std::string& text);

QFont dejavu(int points, bool bold = false);

void set_background(QWidget* widget, const QString& color);
void set_text_color(QWidget* widget, const QString& color);

// A label that shows its text as plain text, never as markup, sized to it.
QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const QString& fg,
                    const QString& bg);

// Places `widget` so that its left-middle (or right-middle, or centre) point lies at `point`.
void place_left_middle(QWidget* widget, QPoint point);
void place_right_middle(QWidget* widget, QPoint point);
void place_centre(QWidget* widget, QPoint point);

}  // namespace zuxa::main_window
