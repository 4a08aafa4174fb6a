#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <functional>

class QWidget;

namespace zuxa {

// What assistive tools (screen readers, voice control) see of a control drawn by this program
// from a label or a plain widget: a role, a name and, when it acts on a click, a press action.
// The name is the widget's accessible name, else the label's text. Role and action are read from
// the widget each time, so that a later make_accessible holds for an interface made already.
class AccessibleControl : public QAccessibleWidget {
  public:
    explicit AccessibleControl(QWidget* widget);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& action_name) override;

  private:
    std::function<void()> _press() const;
};

// Makes `widget` known to assistive tools with `role` and `name` (empty: the label's text); a
// non-empty `press` is what its press action does (the same as a click). A later call replaces
// an earlier one. Installs the interface factory on first use.
void make_accessible(QWidget* widget, QAccessible::Role role, const QString& name,
                     std::function<void()> press = {});

}  // namespace zuxa
