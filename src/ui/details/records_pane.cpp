#include "ui/details/records_pane.h"

#include <QLabel>
#include <QVBoxLayout>

#include "store/database.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/details_texts.h"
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

RecordsPane::Page RecordsPane::read_page(int page, const std::string& search) const {
    std::optional<std::string> day;
    if (*log_date_filter_) day = log_date_filter_->value().toStdString();
    auto [rows, total] = context().store->get_speech_paginated(page, log_per_page, day, search);
    return {std::move(rows), total};
}

void RecordsPane::create_item(const SpeechLogRow& record) {
    // A record of another day than the one above it (or the first of the page) is headed by
    // its day, so that times of different days never run together.
    const QDate day = record_day(qs(record.timestamp));
    const std::size_t index = static_cast<std::size_t>(&record - rows().data());
    const bool new_day = index == 0 || record_day(qs(rows()[index - 1].timestamp)) != day;
    if (day.isValid() && new_day) {
        auto* heading =
            plain_label(nullptr, record_day_heading(day, context().today()), consolas_font(8, true),
                        color_text(DETAILS_TEXT_MUTED), color_text(DETAILS_BLACK));
        heading->setObjectName(QStringLiteral("day_heading"));
        heading->setContentsMargins(4, index == 0 ? 2 : 8, 4, 2);
        list_area()->add_row(heading);
    }
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("record_row"));
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(2, 3, 2, 3);
    row_layout->addWidget(new RecordCard(row, record));
    list_area()->add_row(row);
}

}  // namespace zuxa
