#pragma once

#include "ui/details/action_item.h"
#include "ui/details/rounded_card.h"

class QCheckBox;

namespace zuxa {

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

  private:
    ActionItem action_;
    QCheckBox* checkbox_;
};

}  // namespace zuxa
