#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QCalendarWidget;
class QLabel;

namespace zuxa {

// The "Select Date" picker of one details window. A picked day becomes the window's header date
// and SPEECH filter, page 1 of the records is loaded, and the picker closes 300 ms later.
class DatePicker : public QWidget {
    Q_OBJECT
  public:
    DatePicker(QWidget* details_window, QLabel* date_label, std::optional<QString>* log_date_filter,
               std::function<void(int)> load_log_page, const QDate& today);

    QCalendarWidget* calendar() const { return calendar_; }

    void on_date_selected(const QDate& date);

  private:
    QLabel* date_label_;
    std::optional<QString>* log_date_filter_;
    std::function<void(int)> load_log_page_;
    QCalendarWidget* calendar_;
};

}  // namespace zuxa
