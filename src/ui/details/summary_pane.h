#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/task_record.h"
#include "ui/details/details_context.h"
#include "ui/details/page_state.h"

namespace zuxa {

class PaginationBar;
class ScrollArea;
class TaskDetailView;

// The SUMMARY tab: the task list with its pagination bar, and the detail view of one task.
class SummaryPane : public QWidget {
    Q_OBJECT
  public:
    static constexpr int task_per_page = 10;

    SummaryPane(QWidget* parent, const DetailsContext& context);

    void load_task_page(int page);
    std::pair<std::vector<TaskRecord>, std::int64_t> load_tasks_from_db(int page);
    void update_task_pagination_display();
    void create_task_item(const TaskRecord& task);
    void show_task_detail(const TaskRecord& task);
    void show_task_list();
    // Words the list is filtered by; empty shows every task. Takes effect at the next load.
    void set_search_text(std::string text) { search_text_ = std::move(text); }

    const PageState& page_state() const { return paging_; }
    const std::vector<TaskRecord>& task_rows() const { return rows_; }
    ScrollArea* list_area() const { return list_area_; }
    PaginationBar* pagination() const { return pagination_; }
    TaskDetailView* detail_view() const { return detail_; }
    bool detail_shown() const;

  private:
    const DetailsContext& context_;
    PageState paging_{1, task_per_page, 0, 1};
    std::vector<TaskRecord> rows_;
    std::string search_text_;
    QWidget* list_view_;
    ScrollArea* list_area_;
    PaginationBar* pagination_;
    TaskDetailView* detail_;
};

}  // namespace zuxa
