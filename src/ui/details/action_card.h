#pragma once

#include "ui/details/action_item.h"
#include "ui/details/rounded_card.h"

class QCheckBox;
class QLabel;

namespace zuxa {

class BadgeLabel;

// Widths of an action card's title and badges in a row of `room` pixels (what is left beside
// the checkbox and the gaps). The title keeps its natural width first and fills what the badges
// leave; the badges get their own widths when they fit, else what remains, taken from the wider
// one first; a badge narrower than its height is left out.
struct ActionRowWidths {
    int title;
    int status;
    int priority;
};
ActionRowWidths action_row_widths(int room, int title_natural, int status_hint, int priority_hint);

// One action of the TASK list: checkbox, one-line title, status and priority badges. A right
// click anywhere on it asks for the context menu.
class ActionCard : public RoundedCard {
    Q_OBJECT
  public:
    ActionCard(QWidget* parent, const ActionItem& action);

    const ActionItem& action() const { return action_; }
    QCheckBox* checkbox() const { return checkbox_; }

  signals:
    void completion_toggled(bool ticked);
    void context_menu_requested(const QPoint& global_pos);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _place_row();

    ActionItem action_;
    QCheckBox* checkbox_;
    QLabel* title_;
    int title_natural_;
    BadgeLabel* status_;
    BadgeLabel* priority_;
};

}  // namespace zuxa
