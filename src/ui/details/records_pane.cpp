#include "ui/details/records_pane.h"

#include <QVBoxLayout>

#include "store/database_reader.h"
#include "ui/details/record_card.h"
#include "ui/details/scroll_area.h"

namespace zuxa {
namespace {

const PagedListPane::Setup RECORD_LIST{
    .pane_name = "records_pane",
    .list_name = "record_list_area",
    .page_size = RecordsPane::log_per_page,
    .bar = PaginationBar::Form::Records,
    .empty_text = "[!] No records found",
    .empty_text_points = 8,
    .empty_row_margin = 10,
    .read_error = "Error fetching records: ",
    .failed_read_keeps_page = true,
};

}  // namespace

RecordsPane::RecordsPane(QWidget* parent, const DetailsContext& context,
                         const std::optional<QString>* log_date_filter)
    : PagedList(parent, context, RECORD_LIST), log_date_filter_(log_date_filter) {}

RecordsPane::PageRead RecordsPane::read_page(int page, const std::string& search) const {
    std::optional<std::string> day;
    if (*log_date_filter_) day = log_date_filter_->value().toStdString();
    return [page, search, day](Database::Reader& store) -> Page {
        auto read = store.get_speech_paginated(page, log_per_page, day, search);
        return {std::move(read.rows), read.total, read.capped};
    };
}

void RecordsPane::create_item(const SpeechLogRow& record) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("record_row"));
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(2, 3, 2, 3);
    row_layout->addWidget(new RecordCard(row, record));
    list_area()->add_row(row);
}

}  // namespace zuxa
