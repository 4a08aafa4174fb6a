#pragma once

#include <QCheckBox>

namespace zuxa {

// A check box drawn for the dark cards: a box filled like the card with a light frame, and a
// white mark when ticked. The whole widget is the click target.
class DarkCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit DarkCheckBox(QWidget* parent);

    QSize sizeHint() const override { return {18, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace zuxa
