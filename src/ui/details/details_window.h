#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "ui/details/details_context.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace zuxa {

class ActionsPane;
class DatePicker;
class ListReader;
class PagedListPane;
class RecordsPane;
class SummaryPane;

// The "Speech Records" window: a header with the date and the date picker's clock control, and
// the tabs SUMMARY (tasks), TASK (actions) and SPEECH (records). Every window is independent:
// its paging, its date filter and its widgets live and die with it.
class DetailsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit DetailsWindow(DetailsContext context);
    ~DetailsWindow() override;

    // "task", "action" or "logs": the tab's look, page 1 of its list, then its pane.
    void switch_tab(const QString& tab_name);
    void load_task_page(int page);
    void load_action_page(int page);
    void load_log_page(int page);
    DatePicker* open_calendar();
    // Back to every day's records: the header shows today's date again.
    void clear_date_filter();
    // Places the window at `position` with its fixed opening size, now and 10 and 50 ms later.
    void enforce_position(const QPoint& position);
    // The words in the search field filter every tab (the records of every day, or of the
    // picked one if the user says so); page 1 of the shown tab is loaded again. Called
    // SEARCH_PAUSE_MS after the last change of the field.
    void apply_search();

    // Typing filters once it has paused this long, not at every key.
    static constexpr int SEARCH_PAUSE_MS = 300;
    // The least gap between the header's groups.
    static constexpr int HEADER_GAP = 12;

    const QString& selected_tab() const { return selected_tab_; }
    const std::optional<QString>& log_date_filter() const { return log_date_filter_; }
    QLabel* date_label() const { return date_label_; }
    QLabel* clock_control() const { return clock_; }
    // Shown while a day is picked; a click clears it.
    QPushButton* clear_day_button() const { return clear_day_; }
    // Hidden when the store has no search.
    QLineEdit* search_field() const { return search_field_; }
    // The words in effect (empty: none).
    const QString& search_text() const { return search_text_; }
    QPushButton* tab_button(const QString& tab_name) const;
    QFrame* tab_underline(const QString& tab_name) const;
    // Where the lists read; nothing without a store.
    ListReader* list_reader() const { return reader_.get(); }
    SummaryPane* summary() const { return summary_; }
    ActionsPane* actions() const { return actions_; }
    RecordsPane* records() const { return records_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    struct Tab {
        QString key;
        QWidget* area = nullptr;
        QPushButton* button = nullptr;
        QFrame* underline = nullptr;
        PagedListPane* pane = nullptr;
    };

    const Tab* _find_tab(const QString& key) const;

    QWidget* _build_header();
    QWidget* _build_tab_strip();
    QLineEdit* _build_search_field(QWidget* parent);
    void _style_tab(Tab& tab, bool selected);
    void on_window_resize();

    DetailsContext context_;
    // The lists' reads, each thread over a connection of its own; stopped before the lists go.
    std::unique_ptr<ListReader> reader_;
    QString selected_tab_ = QStringLiteral("task");
    std::optional<QString> log_date_filter_;
    QLabel* date_label_ = nullptr;
    QPushButton* clear_day_ = nullptr;
    QLabel* clock_ = nullptr;
    QLineEdit* search_field_ = nullptr;
    QString search_text_;
    QTimer search_timer_;
    std::array<Tab, 3> tabs_;
    QStackedWidget* content_ = nullptr;
    SummaryPane* summary_ = nullptr;
    ActionsPane* actions_ = nullptr;
    RecordsPane* records_ = nullptr;
    QTimer resize_timer_;
};

// Opens a new details window next to the main window (see compute_details_position) and shows
// it. The window deletes itself when closed; the caller need not keep the pointer.
DetailsWindow* open_details_screen(const DetailsContext& context, const QRect& main_geometry,
                                   const QSize& screen_size);

}  // namespace zuxa
