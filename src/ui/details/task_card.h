#pragma once

#include <QDateTime>
#include <QTimeZone>

#include "store/task_record.h"
#include "ui/details/rounded_card.h"

class QLabel;

namespace zuxa {

// One task of the SUMMARY list: badges for category, clock time and age, the title shortened to
// 15 words and the description to 25. A left click anywhere on it asks for the detail view.
class TaskCard : public RoundedCard {
    Q_OBJECT
  public:
    TaskCard(QWidget* parent, const TaskRecord& task, const QDateTime& now, const QTimeZone& zone);

    const TaskRecord& task() const { return task_; }

  signals:
    void clicked(const zuxa::TaskRecord& task);

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    TaskRecord task_;
};

}  // namespace zuxa
