/*
 * Shows tasks page by page and swaps the list for the detail of one task within the same column. A
 * click on a card leads to show_task_detail, and the detail view's back signal to show_task_list.
 * Going back only switches visibility and reads nothing again, so the list is not reloaded.
 */
#include "ui/details/summary_pane.h"

#include <QVBoxLayout>

#include "store/database_reader.h"
#include "ui/details/scroll_area.h"
#include "ui/details/task_card.h"
#include "ui/details/task_detail_view.h"

namespace zuxa {
namespace {

const PagedListPane::Setup TASK_LIST{
    .pane_name = "summary_pane",
    .list_name = "task_list_area",
    .page_size = SummaryPane::task_per_page,
    .bar = PaginationBar::Form::Tasks,
    .margin = 4,
    .read_error = "Error loading tasks from database: ",
};

}  // namespace

SummaryPane::SummaryPane(QWidget* parent, const DetailsContext& context)
    : PagedList(parent, context, TASK_LIST) {
    detail_ = new TaskDetailView(this);
    detail_->hide();
    connect(detail_, &TaskDetailView::back_requested, this, &SummaryPane::show_task_list);
    column()->addWidget(detail_);
}

SummaryPane::PageRead SummaryPane::read_page(int page, const std::string& search) const {
    // Page and words are copied into the closure, which does not depend on the pane.
    return [page, search](Database::Reader& store) -> Page {
        auto read = store.get_tasks_paginated(page, task_per_page, search);
        return {std::move(read.rows), read.total, read.capped};
    };
}

QString SummaryPane::empty_list_text() const {
    if (!search_text().empty()) return QStringLiteral("No matching tasks for ") + quoted_search();
    return nothing_yet_text("tasks");
}

void SummaryPane::create_item(const TaskRecord& task) {
    // Created without a parent; the row's layout adopts the card below, so it is destroyed with
    // the row.
    auto* card = new TaskCard(nullptr, task, context().now(), context().time_zone);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("task_row"));
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(8, 6, 8, 6);
    row_layout->addWidget(card);
    connect(card, &TaskCard::clicked, this, &SummaryPane::show_task_detail);
    list_area()->add_row(row);
}

void SummaryPane::show_task_detail(const TaskRecord& task) {
    // Filled before it is shown, so the previous task does not appear first.
    detail_->populate_task_detail(task);
    list_view()->hide();
    detail_->show();
}

void SummaryPane::show_task_list() {
    detail_->hide();
    list_view()->show();
}

bool SummaryPane::detail_shown() const {
    // isHidden looks at the view's own state; isVisible would also be false whenever the pane
    // itself is not showing.
    return !detail_->isHidden();
}

}  // namespace zuxa
