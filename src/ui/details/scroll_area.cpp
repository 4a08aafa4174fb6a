#include "ui/details/scroll_area.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/details/details_style.h"

namespace zuxa {

ScrollArea::ScrollArea(QWidget* parent, const QString& background) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Thin and dark, without arrows: it tells where the view is in the list, and can be dragged.
    verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { background: %1; width: %2px; margin: 0; border: none; }"
            "QScrollBar::handle:vertical { background: %3; border-radius: %4px;"
            " min-height: 24px; }"
            "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed"
            " { background: %5; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
            " { height: 0; border: none; background: none; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
            " { background: none; }")
            .arg(background)
            .arg(SCROLL_BAR_WIDTH)
            .arg(QLatin1String(DETAILS_LINE))
            .arg(SCROLL_BAR_WIDTH / 2)
            .arg(QLatin1String(DETAILS_TEXT_DISABLED)));
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, QColor::fromString(background));
    viewport()->setPalette(pal);

    inner_ = new QWidget;
    inner_->setObjectName(QStringLiteral("inner_column"));
    inner_->setAutoFillBackground(true);
    inner_->setPalette(pal);
    // The column is never wider than the viewport, whatever one row asks for: a row too wide
    // for it is cut at the right edge rather than pushing every other row's end out of view.
    inner_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rows_ = new QVBoxLayout(inner_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->addStretch(1);
    setWidget(inner_);
}

void ScrollArea::update_scroll_region() {
    ++extent_updates_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    rows_->activate();
    // Re-setting the flag makes the area resize the column to the viewport's width and the
    // height its rows now need, which is the new scroll extent.
    setWidgetResizable(true);
}

void ScrollArea::scroll_to_top() {
    verticalScrollBar()->setValue(0);
}

int ScrollArea::step() const {
    return std::max(1, viewport()->height() / 10);
}

int ScrollArea::offset() const {
    return verticalScrollBar()->value();
}

void ScrollArea::scroll_by_wheel_delta(int delta) {
    if (delta == 0) return;
    if ((delta > 0) != (wheel_rest_ > 0)) wheel_rest_ = 0;
    wheel_rest_ += delta;
    const int steps = -wheel_rest_ / 120;
    wheel_rest_ %= 120;
    if (steps == 0) return;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + steps * step());
}

void ScrollArea::scroll_by_pixels(int pixels) {
    wheel_rest_ = 0;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() - pixels);
}

void ScrollArea::add_row(QWidget* row) {
    rows_->insertWidget(rows_->count() - 1, row);
}

void ScrollArea::clear_rows() {
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        if (QWidget* row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        delete item;
    }
}

void ScrollArea::wheelEvent(QWheelEvent* event) {
    // A touchpad that reports pixels scrolls by them; anything else counts in wheel units.
    if (const int pixels = event->pixelDelta().y(); pixels != 0)
        scroll_by_pixels(pixels);
    else
        scroll_by_wheel_delta(event->angleDelta().y());
    event->accept();
}

void ScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    verticalScrollBar()->setSingleStep(step());
}

}  // namespace zuxa
