#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "store/speech_log_row.h"
#include "ui/details/details_context.h"
#include "ui/details/paged_list.h"

namespace zuxa {

// The SPEECH tab: ten utterances a page, newest first, under the window's date filter.
class RecordsPane : public PagedList<SpeechLogRow> {
    Q_OBJECT
  public:
    static constexpr int log_per_page = 10;

    RecordsPane(QWidget* parent, const DetailsContext& context,
                const std::optional<QString>* log_date_filter);

    void load_log_page(int page) { load_page(page); }
    void refresh_records() { load_page(1); }

  protected:
    // The words apply with the day: only that day's records that hold them.
    PageRead read_page(int page, const std::string& search) const override;
    void create_item(const SpeechLogRow& record) override;

  private:
    const std::optional<QString>* log_date_filter_;
};

}  // namespace zuxa
