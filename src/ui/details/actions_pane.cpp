/*
 * Reads pages of actions from the store, turns each record into an ActionItem and builds one card
 * per item. A tick or a menu choice writes the new status through _store_status and then reloads
 * page 1, so the list is rebuilt by a new load rather than by patching the card. The handlers work
 * on copies of the action taken when its card was built.
 */
#include "ui/details/actions_pane.h"

#include <QMenu>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <map>
#include <vector>

#include "store/database.h"
#include "store/database_reader.h"
#include "ui/details/action_card.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/scroll_area.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

// page_size and the limit passed to the store in read_page are the same constant; they must stay
// equal, or the page count and the rows read would disagree.
const PagedListPane::Setup ACTION_LIST{
    .pane_name = "actions_pane",
    .list_name = "action_list_area",
    .page_size = ActionsPane::action_per_page,
    .bar = PaginationBar::Form::Actions,
    .read_error = "Error loading actions from database: ",
};

}  // namespace

ActionsPane::ActionsPane(QWidget* parent, const DetailsContext& context)
    : PagedList(parent, context, ACTION_LIST) {}

// The returned function captures the page and search text by value and not the pane, so it uses no
// pane state when it runs; the reader is handed to it.
ActionsPane::PageRead ActionsPane::read_page(int page, const std::string& search) const {
    return [page, search](Database::Reader& store) -> Page {
        auto records = store.get_actions_paginated(page, action_per_page, std::nullopt, search);
        // One read for the whole page: for each log id of the page, the priority of its first
        // task in get_all_tasks order (newest first).
        std::vector<std::int64_t> log_ids;
        // Actions without a log id, or with id 0, are skipped here and keep the default priority.
        // Two actions of one log add its id twice, which the map below folds into one entry.
        for (const ActionRecord& record : records.rows)
            if (record.speech_log_id && *record.speech_log_id != 0)
                log_ids.push_back(*record.speech_log_id);
        std::map<std::int64_t, std::string> priorities;
        if (!log_ids.empty()) {
            // A failed priority lookup costs only the priorities: the page is still returned, with
            // "medium" on its cards. A failure in get_actions_paginated above is not caught here
            // and reaches the caller.
            try {
                priorities = store.get_task_priorities(log_ids);
            } catch (const std::exception&) {
                priorities.clear();
            }
        }
        Page result{{}, records.total, records.capped};
        for (const ActionRecord& record : records.rows) {
            ActionItem item{record.id,     record.title,     record.due,
                            record.status, record.completed, "medium"};
            if (record.speech_log_id && *record.speech_log_id != 0) {
                // A log id with no entry in the map leaves "medium" in place.
                if (auto it = priorities.find(*record.speech_log_id); it != priorities.end())
                    item.priority = it->second;
            }
            result.rows.push_back(std::move(item));
        }
        return result;
    };
}

QString ActionsPane::empty_list_text() const {
    if (!search_text().empty()) return QStringLiteral("No matching actions for ") + quoted_search();
    return nothing_yet_text("actions");
}

void ActionsPane::create_item(const ActionItem& action) {
    // The card starts without a parent; adding it to the row's layout makes the row its parent, so
    // it is deleted with the row.
    auto* card = new ActionCard(nullptr, action);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("action_row"));
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(8, 6, 8, 6);
    row_layout->addWidget(card);
    // The action is captured by value because the reference is only sure to be valid during this
    // call, while the signal comes later.
    connect(card, &ActionCard::completion_toggled, this,
            [this, action](bool ticked) { on_checkbox_change(action, ticked); });
    connect(card, &ActionCard::context_menu_requested, this,
            [this, action](const QPoint& pos) { show_context_menu(action, pos); });
    list_area()->add_row(row);
}

void ActionsPane::_store_status(const ActionItem& action, const char* status, bool completed) {
    // Id 0 is the ActionItem default and names no stored action, so nothing is written.
    if (action.id == 0) return;
    try {
        // A failed write is only printed; the callers reload the list either way.
        context().store->update_action_status(action.id, status, completed);
    } catch (const std::exception& error) {
        std::cout << "Error updating action status: " << error.what() << std::endl;
    }
}

// Taken by value, so the edits touch a private copy that stays valid whatever the reload does to
// the card that sent the signal.
void ActionsPane::on_checkbox_change(ActionItem action, bool ticked) {
    action.status = ticked ? "done" : "todo";
    action.completed = ticked;
    _store_status(action, ticked ? "done" : "todo", ticked);
    refresh_action_list();
}

void ActionsPane::show_context_menu(const ActionItem& action, const QPoint& global_pos) {
    // At most one menu is open. Closing the old one also deletes it, and since menu_ is a QPointer
    // it goes null by itself when its menu is destroyed.
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    menu->setFont(consolas_font(8));
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: none; }"
                                       "QMenu::item:selected { background: %3; color: %2; }")
                            .arg(QLatin1String(DETAILS_RAISED), QLatin1String(DETAILS_TEXT_LIGHT),
                                 QLatin1String(DETAILS_LINE)));
    if (action.status == "snoozed") {
        menu->addAction(ui_text("Unsnooze (Move to To Do)"), this,
                        [this, action] { unsnooze_action(action); });
    } else {
        menu->addAction(ui_text("Snooze"), this, [this, action] { snooze_action(action); });
    }
    menu_ = menu;
    // Non-blocking: the menu releases its pointer grab however it closes.
    menu->popup(global_pos);
}

void ActionsPane::snooze_action(ActionItem action) {
    action.status = "snoozed";
    action.completed = false;
    _store_status(action, "snoozed", false);
    refresh_action_list();
}

void ActionsPane::unsnooze_action(ActionItem action) {
    action.status = "todo";
    action.completed = false;
    _store_status(action, "todo", false);
    refresh_action_list();
}

}  // namespace zuxa
