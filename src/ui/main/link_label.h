#pragma once

#include <QLabel>
#include <QString>
#include <functional>

namespace zuxa::main_window {

// A flat text label that reacts to the pointer and to a left click.
class LinkLabel : public QLabel {
  public:
    LinkLabel(QWidget* parent, const QString& text, QString bg, QString fg, QString hover_bg,
              QString hover_fg, std::function<void()> action);
    bool hovered() const { return hovered_; }

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void _paint(bool hover);

    QString bg_, fg_, hover_bg_, hover_fg_;
    std::function<void()> action_;
    bool hovered_ = false;
};

}  // namespace zuxa::main_window
