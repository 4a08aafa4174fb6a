/*
 * Opens a small window near the pointer while it is over a widget, driven by an event filter that
 * is a child of that widget. create_tooltip keeps the filter in a property of the widget, where
 * later calls find it to change the text or get the open window.
 */
#include "ui/kit/tooltip.h"

#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace zuxa {
namespace {

class TooltipFilter : public QObject {
  public:
    TooltipFilter(QWidget* widget, QString text) : QObject(widget), text_(std::move(text)) {}
    // The tooltip window has no parent, so it would not go away with the widget by itself.
    ~TooltipFilter() override { hide(); }

    // Takes effect at the next show; a tooltip already open keeps its old text.
    void set_text(QString text) { text_ = std::move(text); }
    QWidget* current() const { return tip_.data(); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Enter) {
            show();
        } else if (event->type() == QEvent::Leave) {
            hide();
        }
        return false;
    }

  private:
    void show() {
        // A second Enter without a Leave would otherwise open another tooltip and lose track of
        // the first.
        hide();
        auto* tip = new QLabel(
            nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        tip->setAttribute(Qt::WA_DeleteOnClose);
        tip->setAttribute(Qt::WA_ShowWithoutActivating);
        tip->setTextFormat(Qt::PlainText);
        tip->setText(text_);
        tip->setStyleSheet(QStringLiteral(
            "QLabel { background: #2c3e50; color: white; border: 1px solid black; }"));
        tip->adjustSize();
        tip->move(QCursor::pos() + QPoint(10, 10));
        tip->show();
        tip_ = tip;
        // A timer of the tooltip's own, so it ends with it.
        auto* life = new QTimer(tip);
        life->setObjectName(QStringLiteral("life"));
        life->setSingleShot(true);
        life->setInterval(TOOLTIP_LIFE_MS);
        connect(life, &QTimer::timeout, tip, &QWidget::close);
        life->start();
    }
    void hide() {
        if (tip_) tip_->close();
        // WA_DeleteOnClose deletes the window later, not inside close(), so clearing makes
        // current() return null at once.
        tip_.clear();
    }

    QString text_;
    QPointer<QLabel> tip_;
};

constexpr char FILTER_PROPERTY[] = "_zuxa_tooltip_filter";

TooltipFilter* find_filter(QWidget* widget) {
    // An unset property yields null. The unchecked cast relies on create_tooltip storing nothing
    // but a TooltipFilter here.
    return static_cast<TooltipFilter*>(widget->property(FILTER_PROPERTY).value<QObject*>());
}

}  // namespace

void create_tooltip(QWidget* widget, const QString& text) {
    if (!widget) return;
    if (auto* existing = find_filter(widget)) {
        existing->set_text(text);
        return;
    }
    auto* filter = new TooltipFilter(widget, text);
    widget->setProperty(FILTER_PROPERTY, QVariant::fromValue<QObject*>(filter));
    widget->installEventFilter(filter);
}

QWidget* current_tooltip(QWidget* widget) {
    auto* filter = widget ? find_filter(widget) : nullptr;
    return filter ? filter->current() : nullptr;
}

}  // namespace zuxa
