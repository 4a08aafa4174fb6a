/*
 * Draws a pill and its centred text at whatever width the layout grants. The width given at
 * construction is kept as the size hint, and painting compares the current width with it to decide
 * whether the text must be cut. The badge is rigid until allow_squeeze is called.
 */
#include "ui/details/badge_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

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
      background_(background),
      hint_width_(width) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumWidth(width);
    resize(width, height);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromString(background));
    setPalette(pal);
}

void BadgeLabel::allow_squeeze() {
    // Both steps are needed: the minimum of 0 lets the badge shrink, and the Maximum policy makes
    // the size hint its upper limit, so spare room never stretches it.
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize BadgeLabel::minimumSizeHint() const {
    return {minimumWidth(), height()};
}

void BadgeLabel::paintEvent(QPaintEvent*) {
    if (width() < 1 || height() < 1) return;
    QPainter painter(this);
    painter.drawPixmap(
        0, 0,
        GraphicsHelper::create_rounded_rect_image(width(), height(), radius_, fill_, background_));
    painter.setFont(font_);
    painter.setPen(QColor::fromString(text_color_));
    const QFontMetrics metrics(font_);
    QString shown = text_;
    // With a hint of 70 and a width of 50, the text gets 42 pixels; below 8 the limit stays at 0
    // instead of going negative.
    if (width() < hint_width_) {
        // Squeezed: keep a little of the pill's padding and cut the text with an ellipsis.
        shown = metrics.elidedText(text_, Qt::ElideRight, std::max(0, width() - 8));
    }
    painter.drawText(rect(), Qt::AlignCenter, shown);
}

}  // namespace zuxa
