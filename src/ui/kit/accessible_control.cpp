#include "ui/kit/accessible_control.h"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QWidget>
#include <utility>

namespace zuxa {
namespace {

const char* const ROLE_PROPERTY = "zuxa_accessible_role";

// The press action, kept with the widget (a child object, so it ends with it).
class PressHolder : public QObject {
  public:
    PressHolder(QWidget* widget, std::function<void()> press)
        : QObject(widget), press(std::move(press)) {
        setObjectName(QStringLiteral("zuxa_accessible_press"));
    }
    std::function<void()> press;
};

PressHolder* press_holder(QWidget* widget) {
    return dynamic_cast<PressHolder*>(widget->findChild<QObject*>(
        QStringLiteral("zuxa_accessible_press"), Qt::FindDirectChildrenOnly));
}

// Asked before Qt's own interfaces (the later a factory is installed, the earlier it is asked).
QAccessibleInterface* control_factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(ROLE_PROPERTY).isValid())
        return nullptr;
    return new AccessibleControl(static_cast<QWidget*>(object));
}

}  // namespace

AccessibleControl::AccessibleControl(QWidget* widget) : QAccessibleWidget(widget) {}

QAccessible::Role AccessibleControl::role() const {
    return static_cast<QAccessible::Role>(widget()->property(ROLE_PROPERTY).toInt());
}

std::function<void()> AccessibleControl::_press() const {
    const PressHolder* holder = press_holder(widget());
    return holder ? holder->press : std::function<void()>();
}

QString AccessibleControl::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget()))
            return button->text();
    }
    return QAccessibleWidget::text(t);
}

QStringList AccessibleControl::actionNames() const {
    QStringList names;
    if (_press() && widget()->isEnabled()) names << QAccessibleActionInterface::pressAction();
    return names + QAccessibleWidget::actionNames();
}

void AccessibleControl::doAction(const QString& action_name) {
    if (action_name == QAccessibleActionInterface::pressAction() && widget()->isEnabled()) {
        // A copy: the control may be deleted by its own action (a page change rebuilds a list).
        if (const std::function<void()> press = _press()) {
            press();
            return;
        }
    }
    QAccessibleWidget::doAction(action_name);
}

void make_accessible(QWidget* widget, QAccessible::Role role, const QString& name,
                     std::function<void()> press) {
    static const bool installed = [] {
        QAccessible::installFactory(control_factory);
        return true;
    }();
    (void)installed;
    widget->setProperty(ROLE_PROPERTY, static_cast<int>(role));
    if (!name.isEmpty()) widget->setAccessibleName(name);
    delete press_holder(widget);
    if (press) new PressHolder(widget, std::move(press));
    // A label's setText asks for its interface already, and Qt keeps the first one it made.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
    if (existing && !dynamic_cast<AccessibleControl*>(existing))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

}  // namespace zuxa
