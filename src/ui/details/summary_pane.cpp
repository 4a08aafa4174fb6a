#include "ui/details/summary_pane.h"

#include <QVBoxLayout>
#include <exception>
#include <iostream>

#include "store/database.h"
#include "ui/details/details_fonts.h"
#include "ui/details/pagination_bar.h"
#include "ui/details/scroll_area.h"
#include "ui/details/task_card.h"
#include "ui/details/task_detail_view.h"

namespace zuxa {

SummaryPane::SummaryPane(QWidget* parent, const DetailsContext& context)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("summary_pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);

    list_view_ = new QWidget(this);
    auto* list_layout = new QVBoxLayout(list_view_);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->setSpacing(0);
    list_area_ = new ScrollArea(list_view_, QStringLiteral("#000000"));
    list_area_->setObjectName(QStringLiteral("task_list_area"));
    list_layout->addWidget(list_area_, 1);
    pagination_ = new PaginationBar(list_view_, PaginationBar::Form::Tasks);
    list_layout->addWidget(pagination_);
    connect(pagination_, &PaginationBar::page_requested, this, &SummaryPane::load_task_page);
    layout->addWidget(list_view_);

    detail_ = new TaskDetailView(this);
    detail_->hide();
    connect(detail_, &TaskDetailView::back_requested, this, &SummaryPane::show_task_list);
    layout->addWidget(detail_);
}

std::pair<std::vector<TaskRecord>, std::int64_t> SummaryPane::load_tasks_from_db(int page) {
    try {
        return context_.store->get_tasks_paginated(page, task_per_page, search_text_);
    } catch (const std::exception& error) {
        std::cout << "Error loading tasks from database: " << error.what() << std::endl;
        return {};
    }
}

void SummaryPane::load_task_page(int page) {
    list_area_->clear_rows();
    auto [tasks, total] = load_tasks_from_db(page);
    paging_.set(page, total);
    rows_ = std::move(tasks);
    // An empty list stays blank, but a search that finds nothing says so.
    if (rows_.empty() && !search_text_.empty())
        list_area_->add_row(empty_list_row(QStringLiteral("No matching tasks"), 10, 20));
    for (const TaskRecord& task : rows_) create_task_item(task);
    update_task_pagination_display();
    list_area_->update_scroll_region();
    list_area_->scroll_to_top();
}

void SummaryPane::update_task_pagination_display() {
    pagination_->rebuild(paging_);
}

void SummaryPane::create_task_item(const TaskRecord& task) {
    auto* card = new TaskCard(nullptr, task, context_.now(), context_.time_zone);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("task_row"));
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(8, 6, 8, 6);
    row_layout->addWidget(card);
    connect(card, &TaskCard::clicked, this, &SummaryPane::show_task_detail);
    list_area_->add_row(row);
}

void SummaryPane::show_task_detail(const TaskRecord& task) {
    detail_->populate_task_detail(task);
    list_view_->hide();
    detail_->show();
}

void SummaryPane::show_task_list() {
    detail_->hide();
    list_view_->show();
}

bool SummaryPane::detail_shown() const {
    return !detail_->isHidden();
}

}  // namespace zuxa
