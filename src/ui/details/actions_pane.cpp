#include "ui/details/actions_pane.h"

#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <map>
#include <vector>

#include "store/database.h"
#include "ui/details/action_card.h"
#include "ui/details/details_fonts.h"
#include "ui/details/pagination_bar.h"
#include "ui/details/scroll_area.h"

namespace zuxa {

ActionsPane::ActionsPane(QWidget* parent, const DetailsContext& context)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("actions_pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    list_area_ = new ScrollArea(this, QStringLiteral("#000000"));
    list_area_->setObjectName(QStringLiteral("action_list_area"));
    layout->addWidget(list_area_, 1);
    pagination_ = new PaginationBar(this, PaginationBar::Form::Actions);
    layout->addWidget(pagination_);
    connect(pagination_, &PaginationBar::page_requested, this, &ActionsPane::load_action_page);
}

std::pair<std::vector<ActionItem>, std::int64_t> ActionsPane::load_actions_from_db(int page) {
    std::vector<ActionItem> items;
    std::int64_t total = 0;
    try {
        auto [records, count] = context_.store->get_actions_paginated(page, action_per_page,
                                                                      std::nullopt, search_text_);
        total = count;
        // One read for the whole page: for each log id of the page, the priority of its first
        // task in get_all_tasks order (newest first).
        std::vector<std::int64_t> log_ids;
        for (const ActionRecord& record : records)
            if (record.speech_log_id && *record.speech_log_id != 0)
                log_ids.push_back(*record.speech_log_id);
        std::map<std::int64_t, std::string> priorities;
        if (!log_ids.empty()) {
            try {
                priorities = context_.store->get_task_priorities(log_ids);
            } catch (const std::exception&) {
                priorities.clear();
            }
        }
        for (const ActionRecord& record : records) {
            ActionItem item{record.id,     record.title,     record.due,
                            record.status, record.completed, "medium"};
            if (record.speech_log_id && *record.speech_log_id != 0) {
                if (auto it = priorities.find(*record.speech_log_id); it != priorities.end())
                    item.priority = it->second;
            }
            items.push_back(std::move(item));
        }
    } catch (const std::exception& error) {
        std::cout << "Error loading actions from database: " << error.what() << std::endl;
        return {};
    }
    return {std::move(items), total};
}

void ActionsPane::load_action_page(int page) {
    list_area_->clear_rows();
    auto [items, total] = load_actions_from_db(page);
    paging_.set(page, total);
    rows_ = std::move(items);
    if (rows_.empty()) {
        list_area_->add_row(empty_list_row(QStringLiteral("No actions"), 10, 20));
    }
    for (const ActionItem& action : rows_) create_action_item(action);
    update_action_pagination_display();
    list_area_->update_scroll_region();
    list_area_->scroll_to_top();
}

void ActionsPane::refresh_action_list() {
    load_action_page(1);
}

void ActionsPane::update_action_pagination_display() {
    pagination_->rebuild(paging_);
}

void ActionsPane::create_action_item(const ActionItem& action) {
    auto* card = new ActionCard(nullptr, action);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("action_row"));
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(8, 6, 8, 6);
    row_layout->addWidget(card);
    connect(card, &ActionCard::completion_toggled, this,
            [this, action](bool ticked) { on_checkbox_change(action, ticked); });
    connect(card, &ActionCard::context_menu_requested, this,
            [this, action](const QPoint& pos) { show_context_menu(action, pos); });
    list_area_->add_row(row);
}

void ActionsPane::_store_status(const ActionItem& action, const char* status, bool completed) {
    if (action.id == 0) return;
    try {
        context_.store->update_action_status(action.id, status, completed);
    } catch (const std::exception& error) {
        std::cout << "Error updating action status: " << error.what() << std::endl;
    }
}

void ActionsPane::on_checkbox_change(ActionItem action, bool ticked) {
    action.status = ticked ? "done" : "todo";
    action.completed = ticked;
    _store_status(action, ticked ? "done" : "todo", ticked);
    refresh_action_list();
}

void ActionsPane::show_context_menu(const ActionItem& action, const QPoint& global_pos) {
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    menu->setFont(consolas_font(8));
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: #161b22; color: #ecf0f1; border: none; }"
                       "QMenu::item:selected { background: #30363d; color: #ecf0f1; }"));
    if (action.status == "snoozed") {
        menu->addAction(QStringLiteral("Unsnooze (Move to To Do)"), this,
                        [this, action] { unsnooze_action(action); });
    } else {
        menu->addAction(QStringLiteral("Snooze"), this, [this, action] { snooze_action(action); });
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
