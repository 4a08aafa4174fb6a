#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace zuxa {

// A rounded pill with its text centred over it. The text is painted, never parsed as markup.
class BadgeLabel : public QWidget {
    Q_OBJECT
  public:
    BadgeLabel(QWidget* parent, const QString& text, const QFont& font, const QString& fill,
               const QString& text_color, int width, int height, int radius,
               const QString& background);

    const QString& text() const { return text_; }
    const QString& fill() const { return fill_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QFont font_;
    QString fill_;
    QString text_color_;
    int radius_;
    QString background_;
};

}  // namespace zuxa
