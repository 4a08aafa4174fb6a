#pragma once

// What assistive tools see of a window: the QAccessible tree from the window down, and the
// faults of each control a user can click (no name, a glyph for a name, no role, no action).
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QRegularExpression>
#include <QWidget>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zuxa::test {

// Every widget reachable through the accessible tree from `window`, with its interface.
inline std::map<QWidget*, QAccessibleInterface*> accessible_tree(QWidget* window) {
    std::map<QWidget*, QAccessibleInterface*> found;
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(window)};
    std::set<QAccessibleInterface*> seen;
    while (!pending.empty()) {
        QAccessibleInterface* node = pending.back();
        pending.pop_back();
        if (!node || !seen.insert(node).second) continue;
        if (node->object() && node->object()->isWidgetType())
            found[static_cast<QWidget*>(node->object())] = node;
        for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
    }
    return found;
}

// The visible controls a user can click: buttons, and the widgets that show the pointing hand
// while their parent does not (the labels inside a card belong to the card).
inline std::vector<QWidget*> clickable_widgets(QWidget* window) {
    const auto hand = [](const QWidget* w) {
        return w && w->testAttribute(Qt::WA_SetCursor) &&
               w->cursor().shape() == Qt::PointingHandCursor;
    };
    std::vector<QWidget*> result;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        if (qobject_cast<QAbstractButton*>(w) || (hand(w) && !hand(w->parentWidget())))
            result.push_back(w);
    }
    return result;
}

// What is wrong with `widget` for a screen reader; empty when nothing.
inline std::vector<std::string> accessibility_faults(
    QWidget* widget, const std::map<QWidget*, QAccessibleInterface*>& tree) {
    std::vector<std::string> faults;
    const std::string who =
        widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString();
    const auto it = tree.find(widget);
    if (it == tree.end()) return {who + ": not in the accessible tree"};
    QAccessibleInterface* node = it->second;
    const QString name = node->text(QAccessible::Name);
    // A word or a number, not a glyph like "✕" or "‹".
    if (!name.contains(QRegularExpression(QStringLiteral("[\\p{L}\\p{N}]{2,}|^\\p{N}+$"))))
        faults.push_back(who + ": name \"" + name.toStdString() + "\"");
    const QAccessible::Role role = node->role();
    if (role != QAccessible::Button && role != QAccessible::PageTab && role != QAccessible::Link &&
        role != QAccessible::CheckBox)
        faults.push_back(who + ": role " + std::to_string(role));
    QAccessibleActionInterface* actions = node->actionInterface();
    const QString wanted = role == QAccessible::CheckBox
                               ? QAccessibleActionInterface::toggleAction()
                               : QAccessibleActionInterface::pressAction();
    // A disabled control (the arrow on the first page) rightly offers nothing to do.
    if (widget->isEnabled() && (!actions || !actions->actionNames().contains(wanted)))
        faults.push_back(who + ": no " + wanted.toStdString() + " action");
    return faults;
}

// Presses `widget` the way a screen reader does. Qt's own buttons click a moment later
// (animateClick): wait for the effect.
inline bool accessible_press(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    if (!actions) return false;
    const QString press = node->role() == QAccessible::CheckBox
                              ? QAccessibleActionInterface::toggleAction()
                              : QAccessibleActionInterface::pressAction();
    if (!actions->actionNames().contains(press)) return false;
    actions->doAction(press);
    return true;
}

}  // namespace zuxa::test
