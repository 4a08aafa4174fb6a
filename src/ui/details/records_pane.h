#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "store/speech_log_row.h"
#include "ui/details/details_context.h"
#include "ui/details/page_state.h"

namespace zuxa {

class PaginationBar;
class ScrollArea;

// The SPEECH tab: ten utterances a page, newest first, under the window's date filter.
class RecordsPane : public QWidget {
    Q_OBJECT
  public:
    static constexpr int log_per_page = 10;

    RecordsPane(QWidget* parent, const DetailsContext& context,
                const std::optional<QString>* log_date_filter);

    void load_log_page(int page);
    void refresh_records();
    void display_records(const std::vector<SpeechLogRow>& rows);
    void update_log_pagination_display();
    // Words the list is filtered by, with the day; empty shows every record of the day.
    // Takes effect at the next load.
    void set_search_text(std::string text) { search_text_ = std::move(text); }

    const PageState& page_state() const { return paging_; }
    ScrollArea* list_area() const { return list_area_; }
    PaginationBar* pagination() const { return pagination_; }

  private:
    const DetailsContext& context_;
    const std::optional<QString>* log_date_filter_;
    std::string search_text_;
    PageState paging_{1, log_per_page, 0, 1};
    ScrollArea* list_area_;
    PaginationBar* pagination_;
};

}  // namespace zuxa
