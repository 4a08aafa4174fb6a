#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace zuxa::main_window {

// A surface that shows a rounded image over a plain background; its own palette colour is the
// image's fill, so rounded buttons placed on it take the card colour behind their corners.
class ImageSurface : public QWidget {
  public:
    ImageSurface(QWidget* parent, const QPixmap& image, const QString& outside,
                 const QString& inside);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QPixmap image_;
    QColor outside_;
};

}  // namespace zuxa::main_window
