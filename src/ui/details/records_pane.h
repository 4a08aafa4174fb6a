#pragma once

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>

#include "store/speech_log_row.h"
#include "ui/details/details_context.h"
#include "ui/details/paged_list.h"

class QPushButton;

namespace zuxa {

// The SPEECH tab: ten utterances a page, newest first, under the window's date filter. Search
// words look through every day unless the user asks for the picked day only.
class RecordsPane : public PagedList<SpeechLogRow> {
    Q_OBJECT
  public:
    static constexpr int log_per_page = 10;

    RecordsPane(QWidget* parent, const DetailsContext& context,
                const std::optional<QString>* log_date_filter);

    void load_log_page(int page) { load_page(page); }
    void refresh_records() { load_page(1); }

    // Whether search words look through every day (the default) or the picked day only; page 1
    // is loaded again.
    void set_search_every_day(bool every_day);
    bool search_every_day() const { return search_every_day_; }
    // The day the records are read for: the picked one, unless words search every day.
    std::optional<QString> day_in_effect() const;
    // The choice between every day and the picked one, shown while both words and a day are
    // given.
    QWidget* search_scope() const { return scope_row_; }

    // Deleting a record waits at most this long for a file another program holds, so the
    // window never hangs on it; a deletion that could not go through is said and changes nothing.
    static constexpr std::chrono::milliseconds DELETE_WAIT{500};
    // Asks whether to delete the record, naming it; a yes deletes it and reloads the page.
    void ask_to_delete(const SpeechLogRow& record);
    // The open question, the record's menu, and the report of a failed deletion, while shown.
    QMessageBox* delete_question() const { return question_.data(); }
    QMenu* open_menu() const { return menu_.data(); }
    QMessageBox* delete_failure() const { return failure_.data(); }

  protected:
    PageRead read_page(int page, const std::string& search) const override;
    void create_item(const SpeechLogRow& record) override;
    QString empty_list_text() const override;
    void page_loaded() override;

  private:
    QWidget* _build_scope_row();
    void _show_context_menu(const SpeechLogRow& record, const QPoint& global_pos);
    void _delete_record(std::int64_t id);

    const std::optional<QString>* log_date_filter_;
    bool search_every_day_ = true;
    QWidget* scope_row_ = nullptr;
    QPushButton* every_day_button_ = nullptr;
    QPushButton* picked_day_button_ = nullptr;
    QPointer<QMenu> menu_;
    QPointer<QMessageBox> question_;
    QPointer<QMessageBox> failure_;
};

}  // namespace zuxa
