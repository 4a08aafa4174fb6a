/*
 * Paints a button from a shared, ready-made face image plus its own text, and runs a command on a
 * left press. The constructor and config choose the image, colours and font, and paintEvent only
 * reads them, so a change shows at the next repaint. Whether a command is set also decides if the
 * label is presented to accessibility as a button or as static text.
 */
#include "ui/kit/rounded_button.h"

#include <QColor>
#include <QMouseEvent>
#include <QPainter>

#include "ui/kit/accessible_control.h"
#include "ui/kit/graphics_helper.h"

namespace zuxa {

RoundedButton::RoundedButton(QWidget* parent, int width, int height, int corner_radius,
                             const QString& color, const QString& text_color, const QString& text,
                             std::function<void()> command, const QFont& font)
    : QLabel(parent),
      background_color_(parent ? parent->palette().color(parent->backgroundRole()).name()
                               : QStringLiteral("#000000")),
      fill_color_(color),
      text_color_(text_color),
      width_(width),
      height_(height),
      corner_radius_(corner_radius),
      command_(std::move(command)),
      image_(&GraphicsHelper::create_rounded_rect_image(width, height, corner_radius, color)) {
    setFixedSize(width, height);
    setText(text);
    setTextFormat(Qt::PlainText);
    setFont(font);
    setFocusPolicy(Qt::NoFocus);
    // Qt fills the rectangle with this colour before paintEvent, so the transparent corners of the
    // face blend into the parent. The colour was copied from the parent at construction; a later
    // change there is not followed.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromString(background_color_));
    setPalette(pal);
    _update_accessible();
}

void RoundedButton::set_command(std::function<void()> command) {
    command_ = std::move(command);
    _update_accessible();
}

void RoundedButton::_update_accessible() {
    // Without a command it only shows a state (the status pill).
    if (command_)
        make_accessible(this, QAccessible::Button, accessibleName(), [this] { command_(); });
    else
        make_accessible(this, QAccessible::StaticText, accessibleName());
}

void RoundedButton::config(const QVariantMap& options) {
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QString& name = it.key();
        const QVariant& value = it.value();
        if (name == QLatin1String("bg")) {
            const QString color = value.toString();
            if (color != fill_color_) {
                // This throws for an unknown colour, so it runs before fill_color_ changes: on
                // failure the image and the colour both still describe the old face.
                image_ = &GraphicsHelper::create_rounded_rect_image(width_, height_, corner_radius_,
                                                                    color);
                fill_color_ = color;
            }
        } else if (name == QLatin1String("fg")) {
            text_color_ = value.toString();
        } else if (name == QLatin1String("text")) {
            setText(value.toString());
        } else if (name == QLatin1String("font")) {
            // A string can also convert to QFont, so the exact type is checked. Text is taken as a
            // family name, with default size and weight.
            if (value.canConvert<QFont>() && value.typeId() == QMetaType::QFont)
                setFont(value.value<QFont>());
            else
                setFont(QFont(value.toString()));
        } else if (name == QLatin1String("cursor")) {
            if (value.typeId() == QMetaType::QString) {
                const QString shape = value.toString();
                hover_cursor_ =
                    shape == QLatin1String("hand2") ? Qt::PointingHandCursor : Qt::ArrowCursor;
            } else {
                hover_cursor_ = static_cast<Qt::CursorShape>(value.toInt());
            }
            // enterEvent sets the cursor only on entry, so a pointer already over the button needs
            // it now.
            if (underMouse()) setCursor(hover_cursor_);
        } else {
            setProperty(name.toUtf8().constData(), value);
        }
    }
    // "bg" and "fg" change only fields that QLabel knows nothing of, so the repaint is requested
    // here.
    update();
}

void RoundedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // QLabel::paintEvent is not called, as it would draw the text a second time.
    painter.drawPixmap(0, 0, *image_);
    painter.setPen(QColor::fromString(text_color_));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void RoundedButton::mousePressEvent(QMouseEvent* event) {
    // Let the press travel on (window dragging watches it too).
    event->ignore();
    if (event->button() == Qt::LeftButton && command_) command_();
}

void RoundedButton::enterEvent(QEnterEvent* event) {
    setCursor(hover_cursor_);
    QLabel::enterEvent(event);
}

void RoundedButton::leaveEvent(QEvent* event) {
    unsetCursor();
    QLabel::leaveEvent(event);
}

}  // namespace zuxa
