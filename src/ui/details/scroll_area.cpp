#include "ui/details/scroll_area.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace zuxa {

ScrollArea::ScrollArea(QWidget* parent, const QString& background) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    const int steps = -delta / 120;
    if (steps == 0) return;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + steps * step());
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
    scroll_by_wheel_delta(event->angleDelta().y());
    event->accept();
}

void ScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    verticalScrollBar()->setSingleStep(step());
}

}  // namespace zuxa
