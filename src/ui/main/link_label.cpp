/*
 * Shows text whose colours follow the pointer and runs an action on a left press. Enter and leave
 * events switch the colour pair through _paint, while the mouse press and the callback given to
 * make_accessible share the same action_, which may be empty.
 */
#include "ui/main/link_label.h"

#include <QMouseEvent>
#include <utility>

#include "ui/kit/accessible_control.h"

#include "ui/main/main_window_helpers.h"

namespace zuxa::main_window {

LinkLabel::LinkLabel(QWidget* parent, const QString& text, QString bg, QString fg, QString hover_bg,
                     QString hover_fg, std::function<void()> action)
    : QLabel(parent),
      bg_(std::move(bg)),
      fg_(std::move(fg)),
      hover_bg_(std::move(hover_bg)),
      hover_fg_(std::move(hover_fg)),
      action_(std::move(action)) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    make_accessible(this, QAccessible::Link, {}, [this] {
        if (action_) action_();
    });
    // Set after make_accessible, so this policy is the one that stands.
    setFocusPolicy(Qt::NoFocus);
    _paint(false);
}

void LinkLabel::enterEvent(QEnterEvent* event) {
    _paint(true);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event) {
    _paint(false);
    QLabel::leaveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // Ignored so that Qt also passes the press on to the parent widget.
    event->ignore();
    if (event->button() == Qt::LeftButton && action_) action_();
}

void LinkLabel::_paint(bool hover) {
    hovered_ = hover;
    set_background(this, hover ? hover_bg_ : bg_);
    set_text_color(this, hover ? hover_fg_ : fg_);
}

}  // namespace zuxa::main_window
