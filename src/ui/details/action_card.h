#pragma once

#include "ui/details/action_item.h"
#include "ui/details/rounded_card.h"

class QCheckBox;
class QLabel;

namespace zuxa {

class BadgeLabel;

// Widths of an action card's title and badges in a row of `room` pixels (what is left beside
// the checkbox and the gaps). With room for all, the title fills what the badges leave. Else the
// title gives way first (it is elided), down to TITLE_MIN_WIDTH letters' worth; an unusually wide
// priority narrows to PRIORITY_USUAL_MAX_WIDTH before that. Then the priority narrows to
// BADGE_MIN_WIDTH and is left out; the status badge goes last. A width of 0 leaves a badge out.
struct ActionRowWidths {
    int title;
    int status;
    int priority;
};
ActionRowWidths action_row_widths(int room, int title_natural, int status_hint, int priority_hint);
inline constexpr int TITLE_MIN_WIDTH = 80;
inline constexpr int BADGE_MIN_WIDTH = 50;
inline constexpr int PRIORITY_USUAL_MAX_WIDTH = 120;

// One action of the TASK list: checkbox, one-line title, status and priority badges. A title
// too long for its room ends in "…" and shows whole in a tooltip. A right click anywhere on it
// asks for the context menu.
class ActionCard : public RoundedCard {
    Q_OBJECT
  public:
    ActionCard(QWidget* parent, const ActionItem& action);

    const ActionItem& action() const { return action_; }
    QCheckBox* checkbox() const { return checkbox_; }
    // The title as shown when it has the room (at most ONE_LINE_MAX_CHARS characters).
    const QString& title_text() const { return title_text_; }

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
    QString title_text_;  // what the title shows when it has the room
    int title_natural_;
    BadgeLabel* status_;
    BadgeLabel* priority_;
};

}  // namespace zuxa
