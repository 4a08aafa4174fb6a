/*
 * Runs one stored action from either a left press or the accessible button; an empty action makes
 * both do nothing.
 */
#include "ui/main/click_label.h"

#include <QMouseEvent>
#include <utility>

#include "ui/kit/accessible_control.h"

namespace zuxa::main_window {

ClickLabel::ClickLabel(QWidget* parent, std::function<void()> action)
    : QLabel(parent), action_(std::move(action)) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    make_accessible(this, QAccessible::Button, {}, [this] {
        if (action_) action_();
    });
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    // Lets the press go on to the parent even when the action runs.
    event->ignore();
    if (event->button() == Qt::LeftButton && action_) action_();
}

}  // namespace zuxa::main_window
