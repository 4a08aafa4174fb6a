#pragma once

#include <QWidget>

#include "store/task_record.h"

class QVBoxLayout;

namespace zuxa {

class ScrollArea;

// One task in full on a dark panel: "← Back", the whole title, the category badge and the whole
// description. Reads nothing from the store.
class TaskDetailView : public QWidget {
    Q_OBJECT
  public:
    explicit TaskDetailView(QWidget* parent);

    void populate_task_detail(const TaskRecord& task);
    ScrollArea* area() const { return area_; }

  signals:
    void back_requested();

  private:
    ScrollArea* area_;
    QWidget* content_ = nullptr;
};

}  // namespace zuxa
