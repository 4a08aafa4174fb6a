#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "store/task_record.h"
#include "ui/details/details_context.h"
#include "ui/details/paged_list.h"

namespace zuxa {

class TaskDetailView;

// The SUMMARY tab: the task list with its pagination bar, and the detail view of one task.
class SummaryPane : public PagedList<TaskRecord> {
    Q_OBJECT
  public:
    static constexpr int task_per_page = 10;

    SummaryPane(QWidget* parent, const DetailsContext& context);

    void load_task_page(int page) { load_page(page); }
    void show_task_detail(const TaskRecord& task);
    void show_task_list();

    const std::vector<TaskRecord>& task_rows() const { return rows(); }
    TaskDetailView* detail_view() const { return detail_; }
    bool detail_shown() const;

  protected:
    PageRead read_page(int page, const std::string& search) const override;
    void create_item(const TaskRecord& task) override;
    QString empty_list_text() const override;

  private:
    TaskDetailView* detail_;
};

}  // namespace zuxa
