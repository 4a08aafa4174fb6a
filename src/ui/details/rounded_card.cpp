/*
 * Paints the whole widget with a rounded image requested for its current size, so the face follows
 * each resize at the next paint.
 */
#include "ui/details/rounded_card.h"

#include <QPainter>

#include "ui/details/details_style.h"
#include "ui/kit/graphics_helper.h"

namespace zuxa {

RoundedCard::RoundedCard(QWidget* parent, int radius, const QString& fill, int min_height)
    : QWidget(parent), radius_(radius), fill_(fill) {
    setMinimumHeight(min_height);
}

void RoundedCard::paintEvent(QPaintEvent*) {
    // No image is requested for a width of 0 or 1 or a height of 0.
    if (width() <= 1 || height() < 1) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0,
                       GraphicsHelper::create_rounded_rect_image(width(), height(), radius_, fill_,
                                                                 color_text(DETAILS_BLACK)));
}

}  // namespace zuxa
