#pragma once

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace zuxa {

// A label that shows a cached rounded face with centred text. The command fires on the press of
// the left button; the cursor is a hand over the face. Never takes the keyboard focus.
class RoundedButton : public QLabel {
    Q_OBJECT
  public:
    RoundedButton(QWidget* parent, int width, int height, int corner_radius, const QString& color,
                  const QString& text_color, const QString& text,
                  std::function<void()> command = {},
                  const QFont& font = QFont(QStringLiteral("DejaVu Sans"), 10, QFont::Bold));

    // "bg" recolours the face (the label's own background stays); "fg" sets the text colour;
    // "text", "font" (QFont or family text) and "cursor" (Qt::CursorShape, "hand2" or "arrow")
    // are applied to the label; any other option is set as a property of the label.
    void config(const QVariantMap& options);

    const QString& fill_color() const { return fill_color_; }
    const QString& text_color() const { return text_color_; }
    const QString& background_color() const { return background_color_; }
    // The face image currently shown (shared with the rounded-image cache).
    const QPixmap& image() const { return *image_; }
    void set_command(std::function<void()> command);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void _update_accessible();

    QString background_color_;
    QString fill_color_;
    QString text_color_;
    int width_;
    int height_;
    int corner_radius_;
    std::function<void()> command_;
    const QPixmap* image_;
    Qt::CursorShape hover_cursor_ = Qt::PointingHandCursor;
};

}  // namespace zuxa
