/*
 * Loads one page of a list and shows it, either at once through the window thread's reader or,
 * with search words, through the search thread; both ways end in _show_page. Each load takes a
 * number from loads_, and a search's answer counts only while that number is the newest. If the
 * answer is slow, searching_delay_ puts a searching row in place of the old rows. The derived list
 * reads, keeps and builds the rows through page_fetch, build_items and clear_kept_rows.
 */
#include "ui/details/paged_list_pane.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "store/fts_query.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/details_texts.h"
#include "ui/details/list_reader.h"
#include "ui/details/scroll_area.h"

namespace zuxa {

PagedListPane::PagedListPane(QWidget* parent, const DetailsContext& context, const Setup& setup)
    : QWidget(parent), context_(context), setup_(setup), paging_{1, setup.page_size, 0, 1} {
    setObjectName(QString::fromLatin1(setup_.pane_name));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(setup_.margin, setup_.margin, setup_.margin, setup_.margin);
    column_->setSpacing(0);

    list_view_ = new QWidget(this);
    auto* list_layout = new QVBoxLayout(list_view_);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->setSpacing(0);
    list_area_ = new ScrollArea(list_view_, color_text(DETAILS_BLACK));
    list_area_->setObjectName(QString::fromLatin1(setup_.list_name));
    list_layout->addWidget(list_area_, 1);
    pagination_ = new PaginationBar(list_view_, setup_.bar);
    list_layout->addWidget(pagination_);
    // A click comes back as a load, which rebuilds the bar and so removes the clicked button.
    connect(pagination_, &PaginationBar::page_requested, this, &PagedListPane::load_page);
    column_->addWidget(list_view_);

    searching_delay_.setSingleShot(true);
    searching_delay_.setInterval(SEARCHING_SHOWN_AFTER_MS);
    connect(&searching_delay_, &QTimer::timeout, this, &PagedListPane::_show_searching);
}

void PagedListPane::load_page(int page) {
    const std::uint64_t load = ++loads_;
    // The earlier search's timer must stop first, or its searching row could replace a page shown
    // at once.
    searching_delay_.stop();
    searching_ = false;
    if (!reader_) {
        _show_page(page, std::nullopt);
        return;
    }
    std::function<KeepPage(Database::Reader&)> fetch = page_fetch(page);
    // Text that gives no query is read like an empty search. The fetch reads the store, and the
    // call on its result keeps the rows, both before _show_page clears the old ones.
    if (!fts_query(search_text_)) {
        reader_->supersede(this);
        _show_page(page, fetch(reader_->here())());
        return;
    }
    // Words: off the window thread, whatever they cost.
    searching_ = true;
    reader_->search(this, [this, fetch = std::move(fetch), load, page](Database::Reader& reader) {
        KeepPage keep = fetch(reader);
        // Run on the window thread, and only while this pane exists.
        return std::function<void()>(
            [this, load, page, keep = std::move(keep)] { _search_answered(load, page, keep); });
    });
    searching_delay_.start();
}

void PagedListPane::_search_answered(std::uint64_t load, int page, const KeepPage& keep) {
    if (load != loads_) return;  // a later load came first
    searching_delay_.stop();
    searching_ = false;
    // The rows are kept only past the load check, so a dropped answer leaves those of the newer
    // load alone.
    _show_page(page, keep());
}

void PagedListPane::_show_searching() {
    if (!searching_) return;
    list_area_->clear_rows();
    clear_kept_rows();
    QWidget* row = empty_list_row(QStringLiteral("Searching…"), setup_.empty_text_points,
                                  setup_.empty_row_margin);
    if (auto* text = row->findChild<QLabel*>())
        text->setObjectName(QStringLiteral("searching_text"));
    list_area_->add_row(row);
    // Its pages are those of the words before.
    pagination_->rebuild(PageState{paging_.current_page, paging_.page_size, 0, 1});
    list_area_->update_scroll_region();
    list_area_->scroll_to_top();
}

void PagedListPane::_show_page(int page, const std::optional<Count>& count) {
    list_area_->clear_rows();
    // No count means a failed read. The requested page then becomes the current one, or the old
    // number stays if failed_read_keeps_page is set; either way the total is 0, which makes one
    // page.
    if (count || !setup_.failed_read_keeps_page) {
        paging_.set(page, count ? count->total : 0, count && count->capped);
    } else {
        paging_.set(paging_.current_page, 0);
    }
    const std::size_t shown = build_items();
    if (shown == 0)
        list_area_->add_row(
            empty_list_row(empty_list_text(), setup_.empty_text_points, setup_.empty_row_margin));
    update_pagination_display();
    page_loaded();
    list_area_->update_scroll_region();
    list_area_->scroll_to_top();
}

QString PagedListPane::quoted_search() const {
    return QStringLiteral("\"") +
           shorten_text(QString::fromStdString(search_text_).trimmed(), 8, 40) +
           QStringLiteral("\"");
}

QString PagedListPane::nothing_yet_text(const char* items) const {
    const QString head = QStringLiteral("No %1 yet").arg(QLatin1String(items));
    if (!context_.next_digest) return head + QStringLiteral(": they come with the next digest");
    std::optional<QDateTime> next = context_.next_digest();
    // Converted before its date is compared below, since one instant can fall on different days in
    // two zones.
    if (next) next = next->toTimeZone(context_.time_zone);
    if (!next)
        return head + QStringLiteral(
                          ": AI notes are off without a language-model key"
                          " (zuxa set-key ai)");
    // A digest at 15:00 reads "03:00 PM" today, "03:00 PM tomorrow" the day before, and carries
    // its date otherwise.
    QString at = QLocale::c().toString(next->time(), QStringLiteral("hh:mm AP"));
    const QDate today = context_.today();
    if (next->date() == today.addDays(1))
        at += QStringLiteral(" tomorrow");
    else if (next->date() != today)
        at += QStringLiteral(" on ") + next->date().toString(QStringLiteral("yyyy-MM-dd"));
    return head + QStringLiteral(": the next digest is at ") + at;
}

void PagedListPane::update_pagination_display() {
    pagination_->rebuild(paging_);
}

}  // namespace zuxa
