#include "ui/details/records_pane.h"

#include <QLabel>
#include <QVBoxLayout>
#include <exception>
#include <iostream>

#include "store/database.h"
#include "ui/details/details_fonts.h"
#include "ui/details/pagination_bar.h"
#include "ui/details/record_card.h"
#include "ui/details/scroll_area.h"

namespace zuxa {

RecordsPane::RecordsPane(QWidget* parent, const DetailsContext& context,
                         const std::optional<QString>* log_date_filter)
    : QWidget(parent), context_(context), log_date_filter_(log_date_filter) {
    setObjectName(QStringLiteral("records_pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    list_area_ = new ScrollArea(this, QStringLiteral("#000000"));
    list_area_->setObjectName(QStringLiteral("record_list_area"));
    layout->addWidget(list_area_, 1);
    pagination_ = new PaginationBar(this, PaginationBar::Form::Records);
    layout->addWidget(pagination_);
    connect(pagination_, &PaginationBar::page_requested, this, &RecordsPane::load_log_page);
}

void RecordsPane::load_log_page(int page) {
    list_area_->clear_rows();
    std::vector<SpeechLogRow> rows;
    try {
        std::optional<std::string> filter;
        if (*log_date_filter_) filter = log_date_filter_->value().toStdString();
        auto [page_rows, total] =
            context_.store->get_speech_paginated(page, log_per_page, filter, search_text_);
        rows = std::move(page_rows);
        paging_.set(page, total);
    } catch (const std::exception& error) {
        std::cout << "Error fetching records: " << error.what() << std::endl;
        rows.clear();
        paging_.total_count = 0;
        paging_.total_pages = 1;
    }
    display_records(rows);
    update_log_pagination_display();
    list_area_->update_scroll_region();
    list_area_->scroll_to_top();
}

void RecordsPane::refresh_records() {
    load_log_page(1);
}

void RecordsPane::display_records(const std::vector<SpeechLogRow>& rows) {
    if (rows.empty()) {
        list_area_->add_row(empty_list_row(QStringLiteral("[!] No records found"), 8, 10));
    }
    for (const SpeechLogRow& record : rows) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("record_row"));
        auto* row_layout = new QVBoxLayout(row);
        row_layout->setContentsMargins(2, 3, 2, 3);
        row_layout->addWidget(new RecordCard(row, record));
        list_area_->add_row(row);
    }
    list_area_->update_scroll_region();
}

void RecordsPane::update_log_pagination_display() {
    pagination_->rebuild(paging_);
}

}  // namespace zuxa
