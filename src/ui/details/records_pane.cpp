#include "ui/details/records_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "store/database.h"
#include "store/database_reader.h"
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
    .empty_text_points = 8,
    .empty_row_margin = 10,
    .read_error = "Error fetching records: ",
    .failed_read_keeps_page = true,
};

}  // namespace

RecordsPane::RecordsPane(QWidget* parent, const DetailsContext& context,
                         const std::optional<QString>* log_date_filter)
    : PagedList(parent, context, RECORD_LIST), log_date_filter_(log_date_filter) {
    scope_row_ = _build_scope_row();
    scope_row_->hide();
    column()->insertWidget(0, scope_row_);
}

QWidget* RecordsPane::_build_scope_row() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("search_scope"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(plain_label(row, QStringLiteral("Search in:"), consolas_font(8),
                                  color_text(DETAILS_TEXT_MUTED), color_text(DETAILS_BLACK)));
    const QString sheet = QStringLiteral(
                              "QPushButton { background: %1; color: %2; border: 1px solid %3;"
                              " border-radius: 3px; padding: 1px 8px; }"
                              "QPushButton:checked { background: %4; color: %5; }")
                              .arg(QLatin1String(DETAILS_BLACK), QLatin1String(DETAILS_TEXT_SOFT),
                                   QLatin1String(DETAILS_LINE), QLatin1String(DETAILS_RAISED),
                                   QLatin1String(COLOR_ACCENT));
    const auto choice = [&](const char* name, bool every_day) {
        auto* button = new QPushButton(row);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(consolas_font(8));
        button->setStyleSheet(sheet);
        connect(button, &QPushButton::clicked, this,
                [this, every_day] { set_search_every_day(every_day); });
        layout->addWidget(button);
        return button;
    };
    every_day_button_ = choice("every_day", true);
    every_day_button_->setText(QStringLiteral("Every day"));
    picked_day_button_ = choice("picked_day", false);
    layout->addStretch(1);
    return row;
}

void RecordsPane::set_search_every_day(bool every_day) {
    search_every_day_ = every_day;
    load_page(1);
}

std::optional<QString> RecordsPane::day_in_effect() const {
    if (!*log_date_filter_) return std::nullopt;
    if (!search_text().empty() && search_every_day_) return std::nullopt;
    return *log_date_filter_;
}

RecordsPane::PageRead RecordsPane::read_page(int page, const std::string& search) const {
    std::optional<std::string> day;
    if (const auto shown_day = day_in_effect()) day = shown_day->toStdString();
    return [page, search, day](Database::Reader& store) -> Page {
        auto read = store.get_speech_paginated(page, log_per_page, day, search);
        return {std::move(read.rows), read.total, read.capped};
    };
}

QString RecordsPane::empty_list_text() const {
    const std::optional<QString> day = day_in_effect();
    if (search_text().empty())
        return day ? QStringLiteral("[!] No records on ") + *day
                   : QStringLiteral("[!] No records found");
    return QStringLiteral("[!] No records with ") + quoted_search() +
           (day ? QStringLiteral(" on ") + *day : QStringLiteral(" on any day"));
}

void RecordsPane::page_loaded() {
    const bool both = *log_date_filter_ && !search_text().empty();
    if (both) {
        picked_day_button_->setText(log_date_filter_->value());
        every_day_button_->setChecked(search_every_day_);
        picked_day_button_->setChecked(!search_every_day_);
    }
    scope_row_->setVisible(both);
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
