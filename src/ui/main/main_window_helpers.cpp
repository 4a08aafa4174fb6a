/*
 * Converts text, sets widget colours through the palette and places widgets by an anchor point.
 * The place functions read the widget's current size, so it must have its final size before they
 * are called.
 */
#include "ui/main/main_window_helpers.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace zuxa::main_window {

QString q(const char* text) {
    return QString::fromUtf8(text);
}
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QFont dejavu(int points, bool bold) {
    QFont font(q("DejaVu Sans"), points, bold ? QFont::Bold : QFont::Normal);
    return font;
}

void set_background(QWidget* widget, const QString& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor::fromString(color));
    widget->setPalette(pal);
    // Without this a child widget would not paint its own Window colour, and the parent's
    // background would show through.
    widget->setAutoFillBackground(true);
}

void set_text_color(QWidget* widget, const QString& color) {
    QPalette pal = widget->palette();
    // Labels draw with WindowText and text-entry widgets with Text, so both are set.
    pal.setColor(QPalette::WindowText, QColor::fromString(color));
    pal.setColor(QPalette::Text, QColor::fromString(color));
    widget->setPalette(pal);
}

QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const QString& fg,
                    const QString& bg) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    set_background(label, bg);
    set_text_color(label, fg);
    // Must follow the text and the font, since the size depends on both.
    label->adjustSize();
    return label;
}

void place_left_middle(QWidget* widget, QPoint point) {
    // The half is rounded down: a widget 25 high placed at y 100 gets its top at 88.
    widget->move(point.x(), point.y() - widget->height() / 2);
}
void place_right_middle(QWidget* widget, QPoint point) {
    widget->move(point.x() - widget->width(), point.y() - widget->height() / 2);
}
void place_centre(QWidget* widget, QPoint point) {
    widget->move(point.x() - widget->width() / 2, point.y() - widget->height() / 2);
}

}  // namespace zuxa::main_window
