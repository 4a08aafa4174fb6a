/*
 * Paints the box and its tick by hand at a fixed 18 by 18 pixels in place of the style's drawing,
 * while the checked state and signals stay with QCheckBox.
 */
#include "ui/details/dark_check_box.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/details/details_style.h"

namespace zuxa {

DarkCheckBox::DarkCheckBox(QWidget* parent) : QCheckBox(parent) {
    setFixedSize(18, 18);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void DarkCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts the 1-pixel frame on whole pixels: its left line, centred on 1.5,
    // covers 1 to 2 and stays sharp.
    const QRectF box(1.5, 1.5, 15, 15);
    painter.fillRect(rect(), to_qcolor(DETAILS_CARD));
    painter.setPen(QPen(to_qcolor(DETAILS_TEXT_MUTED), 1));
    painter.setBrush(to_qcolor(DETAILS_CARD));
    painter.drawRoundedRect(box, 2, 2);
    if (isChecked()) {
        QPainterPath mark;
        mark.moveTo(5, 9.5);
        mark.lineTo(8, 12.5);
        mark.lineTo(13.5, 5.5);
        painter.setPen(
            QPen(to_qcolor(COLOR_TEXT_WHITE), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    }
}

}  // namespace zuxa
