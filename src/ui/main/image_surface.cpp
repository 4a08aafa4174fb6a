/*
 * Fills the whole widget with the outside colour and draws the image over it, so transparent
 * corners show that colour.
 */
#include "ui/main/image_surface.h"

#include <QPainter>
#include <QPalette>

namespace zuxa::main_window {

ImageSurface::ImageSurface(QWidget* parent, const QPixmap& image, const QString& outside,
                           const QString& inside)
    : QWidget(parent), image_(image), outside_(QColor::fromString(outside)) {
    setFixedSize(image.size());
    QPalette pal = palette();
    // paintEvent does not use this colour; it is there for child widgets, which inherit the
    // palette.
    pal.setColor(QPalette::Window, QColor::fromString(inside));
    setPalette(pal);
}

void ImageSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), outside_);
    painter.drawPixmap(0, 0, image_);
}

}  // namespace zuxa::main_window
