/*
 * Shows speech records page by page, narrowed by a picked day and by search words, and lets the
 * user delete one. day_in_effect decides which day counts, and both the query in read_page and the
 * text for an empty list take it from there, so they agree. A deletion runs from a card's signal
 * or its menu through ask_to_delete and its question to _delete_record, which loads a page again
 * on success. The menu and the boxes do not block: each is opened, and its answer arrives later
 * through a signal.
 */
#include "ui/details/records_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>

#include "store/database.h"
#include "store/database_reader.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/details_texts.h"
#include "ui/details/record_card.h"
#include "ui/details/scroll_area.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

// The page size is the constant that read_page also passes to the store; the two have to agree, or
// page numbers and rows no longer match.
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

// The filter is kept as a pointer and read afresh on each use, so it must not be null and must
// outlive the pane. Changing the day does not load anything by itself; a new load has to follow.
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
    // The helper may capture by reference because it is called only inside this function. The
    // click handler lives on, so it takes its own copy of every_day.
    const auto choice = [&](const char* name, bool every_day) {
        auto* button = new QPushButton(row);
        button->setObjectName(QString::fromLatin1(name));
        // A click toggles the button by itself; page_loaded sets both buttons from
        // search_every_day_, so that one of them is checked and the other is not.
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
    // It gets no text here: page_loaded writes the picked day on it.
    picked_day_button_ = choice("picked_day", false);
    layout->addStretch(1);
    return row;
}

void RecordsPane::set_search_every_day(bool every_day) {
    search_every_day_ = every_day;
    // The flag has to be set first, since read_page works out the day from it. Page 1, because the
    // other choice has a different number of pages and the current one may not exist there.
    load_page(1);
}

std::optional<QString> RecordsPane::day_in_effect() const {
    if (!*log_date_filter_) return std::nullopt;
    // The flag matters only with search words. With a day picked and no words the day holds,
    // whatever the flag says; with words it holds only when the flag is off.
    if (!search_text().empty() && search_every_day_) return std::nullopt;
    return *log_date_filter_;
}

RecordsPane::PageRead RecordsPane::read_page(int page, const std::string& search) const {
    std::optional<std::string> day;
    if (const auto shown_day = day_in_effect()) day = shown_day->toStdString();
    // The closure owns copies of the page, the words and the day and does not touch the pane, so
    // later changes to the filter or the search do not alter a read already prepared.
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
    // "On any day" covers two cases: no day is picked, or one is picked but the words search every
    // day.
    return QStringLiteral("[!] No records with ") + quoted_search() +
           (day ? QStringLiteral(" on ") + *day : QStringLiteral(" on any day"));
}

void RecordsPane::page_loaded() {
    const bool both = *log_date_filter_ && !search_text().empty();
    if (both) {
        // Written on each load, as the picked day may have changed since the last one.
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
    // The index comes from the record's address, so the argument must be an element of rows()
    // itself; a copy would give a meaningless index.
    const std::size_t index = static_cast<std::size_t>(&record - rows().data());
    // For records of the 5th, 5th and 4th, the first and the third get a heading. The test for
    // index 0 comes first, so the row before the first is never read.
    const bool new_day = index == 0 || record_day(qs(rows()[index - 1].timestamp)) != day;
    // A record whose timestamp gives no valid day gets no heading; the next one with a valid day
    // does, as its day differs.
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
    auto* card = new RecordCard(row, record);
    row_layout->addWidget(card);
    // The handlers hold a copy of the record, because a reload replaces the rows that the
    // reference points into.
    connect(card, &RecordCard::delete_requested, this, [this, record] { ask_to_delete(record); });
    connect(card, &RecordCard::context_menu_requested, this,
            [this, record](const QPoint& pos) { _show_context_menu(record, pos); });
    list_area()->add_row(row);
}

void RecordsPane::_show_context_menu(const SpeechLogRow& record, const QPoint& global_pos) {
    // One menu at a time. The menu deletes itself on closing, and the QPointer then turns null, so
    // no stale pointer is left to close.
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(consolas_font(8));
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: none; }"
                                       "QMenu::item:selected { background: %3; color: %2; }")
                            .arg(QLatin1String(DETAILS_RAISED), QLatin1String(DETAILS_TEXT_LIGHT),
                                 QLatin1String(DETAILS_LINE)));
    menu->addAction(ui_text("Delete record…"), this, [this, record] { ask_to_delete(record); });
    menu_ = menu;
    // Non-blocking: the menu releases its pointer grab however it closes.
    menu->popup(global_pos);
}

void RecordsPane::ask_to_delete(const SpeechLogRow& record) {
    if (question_) question_->close();
    // The record as the list shows it, as plain text: it is what was said, never markup.
    const QString text = shorten_text(qs(record.speech_text), 60, 300);
    auto* question = new QMessageBox(window());
    question->setObjectName(QStringLiteral("delete_record_question"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setIcon(QMessageBox::Question);
    question->setWindowTitle(ui_text("Delete record"));
    question->setTextFormat(Qt::PlainText);
    question->setText(ui_text("Delete this record of %1 %2?")
                          .arg(record_day(qs(record.timestamp)).toString(Qt::ISODate),
                               record_time_of_day(qs(record.timestamp))) +
                      QStringLiteral("\n\n") + text + QStringLiteral("\n\n") +
                      ui_text("Tasks and actions made from it are kept."));
    QPushButton* yes = question->addButton(ui_text("Delete"), QMessageBox::DestructiveRole);
    yes->setObjectName(QStringLiteral("delete_confirmed"));
    QPushButton* no = question->addButton(ui_text("Cancel"), QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("delete_cancelled"));
    // Enter and Escape both mean Cancel, so a stray key after the Delete key that opened the
    // question removes nothing.
    question->setDefaultButton(no);
    question->setEscapeButton(no);
    question->setWindowModality(Qt::WindowModal);
    // open() returns at once and the answer comes later, when the record reference may be gone;
    // the id is all the deletion needs.
    const std::int64_t id = record.id;
    connect(question, &QMessageBox::buttonClicked, this, [this, yes, id](QAbstractButton* button) {
        if (button == yes) _delete_record(id);
    });
    question_ = question;
    question->open();
}

void RecordsPane::_delete_record(std::int64_t id) {
    if (!context().store) return;
    // One fixed point in time, not a wait per attempt: the condition turns true 500 ms from here.
    // The steady clock keeps it unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + DELETE_WAIT;
    const SpeechDeletion done =
        context()
            .store->stoppable([deadline] { return std::chrono::steady_clock::now() >= deadline; })
            .delete_speech_row(id);
    // A failure is reported and the function ends before the reload, so the list stays as it was.
    if (!done.ok()) {
        auto* failure = new QMessageBox(window());
        failure->setObjectName(QStringLiteral("delete_record_failed"));
        failure->setAttribute(Qt::WA_DeleteOnClose);
        failure->setIcon(QMessageBox::Warning);
        failure->setWindowTitle(ui_text("Delete record"));
        failure->setTextFormat(Qt::PlainText);
        QString why = ui_text("The record was not deleted: the database could not be changed.");
        if (done.locked) why = ui_text("The record was not deleted: the database is busy.");
        failure->setText(why);
        failure->setWindowModality(Qt::WindowModal);
        failure_ = failure;
        failure->open();
        return;
    }
    // The page again, with the count; the page before it when this was the last row of the
    // last page.
    int page = page_state().current_page;
    // rows() still holds the page as it was before the deletion. On page 3 with one row, page 2 is
    // loaded; with four rows, page 3 again. Page 1 stays page 1 even when it becomes empty.
    if (page > 1 && rows().size() <= 1) --page;
    load_page(page);
}

}  // namespace zuxa
