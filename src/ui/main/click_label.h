#pragma once

#include <QLabel>
#include <functional>

namespace zuxa::main_window {

// A label that runs an action on a left press (tabs, the minimise glyph).
class ClickLabel : public QLabel {
  public:
    ClickLabel(QWidget* parent, std::function<void()> action);

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    std::function<void()> action_;
};

}  // namespace zuxa::main_window
