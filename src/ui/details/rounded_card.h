#pragma once

#include <QString>
#include <QWidget>

namespace zuxa {

// A card whose face is a cached rounded image at the card's current size, on a black list.
class RoundedCard : public QWidget {
    Q_OBJECT
  public:
    RoundedCard(QWidget* parent, int radius, const QString& fill, int min_height);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int radius_;
    QString fill_;
};

}  // namespace zuxa
