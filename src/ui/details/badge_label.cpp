#include "ui/details/badge_label.h"

#include <QPainter>

#include "ui/kit/graphics_helper.h"

namespace zuxa {

BadgeLabel::BadgeLabel(QWidget* parent, const QString& text, const QFont& font, const QString& fill,
                       const QString& text_color, int width, int height, int radius,
                       const QString& background)
    : QWidget(parent),
      text_(text),
      font_(font),
      fill_(fill),
      text_color_(text_color),
      radius_(radius),
      background_(background) {
    setFixedSize(width, height);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromString(background));
    setPalette(pal);
}

void BadgeLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(
        0, 0,
        GraphicsHelper::create_rounded_rect_image(width(), height(), radius_, fill_, background_));
    painter.setFont(font_);
    painter.setPen(QColor::fromString(text_color_));
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace zuxa
