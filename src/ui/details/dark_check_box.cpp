#include "ui/details/dark_check_box.h"

#include <QPainter>
#include <QPainterPath>

namespace zuxa {

DarkCheckBox::DarkCheckBox(QWidget* parent) : QCheckBox(parent) {
    setFixedSize(18, 18);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void DarkCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1.5, 1.5, 15, 15);
    painter.fillRect(rect(), QColor(0x1a, 0x1a, 0x1a));
    painter.setPen(QPen(QColor(0x7f, 0x8c, 0x8d), 1));
    painter.setBrush(QColor(0x1a, 0x1a, 0x1a));
    painter.drawRoundedRect(box, 2, 2);
    if (isChecked()) {
        QPainterPath mark;
        mark.moveTo(5, 9.5);
        mark.lineTo(8, 12.5);
        mark.lineTo(13.5, 5.5);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    }
}

}  // namespace zuxa
