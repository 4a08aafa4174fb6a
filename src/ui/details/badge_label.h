#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace zuxa {

// A rounded pill with its text centred over it. The text is painted, never parsed as markup.
// Its width is the given one unless a layout squeezes it (see allow_squeeze); then the text is
// cut with an ellipsis.
class BadgeLabel : public QWidget {
    Q_OBJECT
  public:
    BadgeLabel(QWidget* parent, const QString& text, const QFont& font, const QString& fill,
               const QString& text_color, int width, int height, int radius,
               const QString& background);

    const QString& text() const { return text_; }
    const QString& fill() const { return fill_; }

    // Lets a layout narrow the badge down to nothing when the row has no room for it.
    void allow_squeeze();

    QSize sizeHint() const override { return {hint_width_, height()}; }
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QFont font_;
    QString fill_;
    QString text_color_;
    int radius_;
    QString background_;
    int hint_width_;
};

}  // namespace zuxa
