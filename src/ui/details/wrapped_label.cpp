#include "ui/details/wrapped_label.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace zuxa {
namespace {

// The widest a label asks to be before wrapping: only a short text is measured.
constexpr qsizetype MEASURED_CHARS = 2048;

}  // namespace

WrappedLabel::WrappedLabel(QWidget* parent, const QString& text, const QFont& font,
                           const QString& color, const QString& background)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromString(color));
    pal.setColor(QPalette::Window, QColor::fromString(background));
    setPalette(pal);
    setAutoFillBackground(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);  // what wordWrap() reports; the wrapping itself is ours
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    slices_.setSingleShot(true);
    slices_.setInterval(0);
    connect(&slices_, &QTimer::timeout, this, &WrappedLabel::_continue_layout);
    set_plain_text(text);
}

void WrappedLabel::set_plain_text(const QString& text) {
    text_ = text;
    // QLabel keeps the text for text() and accessibility; it never lays it out, since sizing and
    // painting are ours.
    setText(text_);
    layout_.reset(nullptr, font(), 1);
    probe_.reset(nullptr, font(), 1);
    slices_.stop();
    updateGeometry();
    update();
}

void WrappedLabel::set_wrap_width(int pixels) {
    wrap_width_ = std::max(1, pixels);
    updateGeometry();
    update();
}

int WrappedLabel::_text_width(int widget_width) const {
    const QMargins m = contentsMargins();
    return std::clamp(widget_width - m.left() - m.right(), 1, wrap_width_);
}

void WrappedLabel::_lay_out_at(int width) const {
    if (layout_.text() == &text_ && layout_.width() == width) return;
    layout_.reset(&text_, font(), width);
    layout_.advance(SYNC_CHARS);
    if (!layout_.done()) slices_.start();
}

void WrappedLabel::_continue_layout() {
    if (layout_.done()) return;
    if (layout_.width() != _text_width(width())) {
        _lay_out_at(_text_width(width()));
    } else {
        QElapsedTimer slice;
        slice.start();
        while (!layout_.done() && slice.elapsed() < SLICE_MS)
            layout_.advance(WrappedTextLayout::PIECE_CHARS);
        if (!layout_.done()) slices_.start();
    }
    updateGeometry();
    update();
}

bool WrappedLabel::layout_done() const {
    _lay_out_at(_text_width(width()));
    return layout_.done();
}

int WrappedLabel::heightForWidth(int width) const {
    const int text_width = _text_width(std::min(width, maximumWidth()));
    qreal height = 0;
    if (layout_.text() != &text_ || layout_.width() == text_width) {
        _lay_out_at(text_width);
        height = layout_.height();
    } else if (text_.size() <= SYNC_CHARS) {
        // Another width than the one shown, asked while a layout is being planned.
        if (probe_.text() != &text_ || probe_.width() != text_width) {
            probe_.reset(&text_, font(), text_width);
            probe_.advance(SYNC_CHARS);
        }
        height = probe_.height();
    } else {
        // A long text is laid out at one width only; other widths get an estimate from it.
        const qreal done = std::max<qreal>(1, std::min(layout_.position(), text_.size()));
        height = layout_.height() * (qreal(text_.size()) / done) * layout_.width() / text_width;
    }
    const QMargins m = contentsMargins();
    const qreal limit = QWIDGETSIZE_MAX - m.top() - m.bottom();
    return int(std::ceil(std::min(height, limit))) + m.top() + m.bottom();
}

QSize WrappedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    int natural = 0;
    if (text_.size() <= MEASURED_CHARS) {
        const QFontMetrics metrics(font());
        for (const QString& line : text_.split(QLatin1Char('\n')))
            natural = std::max(natural, metrics.horizontalAdvance(line));
    } else {
        natural = QWIDGETSIZE_MAX;
    }
    const int width =
        std::min(std::min(natural + 1, wrap_width_) + m.left() + m.right(), maximumWidth());
    return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const {
    // Any width will do: the text wraps inside words when it must.
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 1, QFontMetrics(font()).height() + m.top() + m.bottom()};
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _lay_out_at(_text_width(width()));
}

void WrappedLabel::paintEvent(QPaintEvent* event) {
    _lay_out_at(_text_width(width()));
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const QRect exposed = event->rect();
    const auto& lines = layout_.lines();
    for (std::size_t i = layout_.line_at(exposed.top() - area.top()); i < lines.size(); ++i) {
        const WrappedTextLayout::Line& line = lines[i];
        if (area.top() + line.y > exposed.bottom()) break;
        // The blanks a line ends with are not drawn: in a right-to-left line they would stand
        // at its left end, past the text's own width.
        QStringView shown = QStringView(text_).mid(line.start, line.length);
        while (!shown.isEmpty() && shown.back().isSpace()) shown.chop(1);
        // The paragraph's direction orders the line's runs, and a right-to-left line ends at
        // the right edge.
        painter.setLayoutDirection(line.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
        const qreal x = line.right_to_left ? area.left() + area.width() - line.width : area.left();
        painter.drawText(QPointF(x, area.top() + line.y + line.ascent), shown.toString());
    }
}

}  // namespace zuxa
