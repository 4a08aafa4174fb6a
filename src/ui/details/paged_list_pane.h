#pragma once

#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "store/database.h"
#include "ui/details/details_context.h"
#include "ui/details/page_state.h"
#include "ui/details/pagination_bar.h"

class QVBoxLayout;

namespace zuxa {

class ListReader;
class ScrollArea;

// One list of the details window: the wheel-scrolled list area over its pagination bar, the
// list's paging and search words, and the page load that every list goes through. What a page
// holds and how one row is shown belong to the list itself (PagedList).
class PagedListPane : public QWidget {
    Q_OBJECT
  public:
    // What tells one list from the others; a list names what differs from these defaults.
    struct Setup {
        const char* pane_name = "";
        const char* list_name = "";  // the list area's object name
        int page_size = 10;
        PaginationBar::Form bar = PaginationBar::Form::Tasks;
        int margin = 0;  // around everything in the pane
        const char* empty_text = "";
        int empty_text_points = 10;
        int empty_row_margin = 20;
        const char* read_error = "";  // begins the console line of a failed page read
        // A failed read leaves the current page as it was; else it counts as an empty page.
        bool failed_read_keeps_page = false;
    };

    // A search that has not answered after this long shows "Searching…" in place of the list.
    static constexpr int SEARCHING_SHOWN_AFTER_MS = 150;

    // Replaces the list with page `page` (1-based): the rows, then the bar, then the top of the
    // new page in view. Without search words at once; with them once the search has answered
    // (searching() meanwhile), unless a later load came first.
    void load_page(int page);
    // Rebuilds the bar from the paging state.
    void update_pagination_display();
    // Words the list is filtered by; empty shows every row. Takes effect at the next load.
    void set_search_text(std::string text) { search_text_ = std::move(text); }
    const std::string& search_text() const { return search_text_; }
    // Where the list reads; the window sets it before the first load. Without one a page
    // reads as empty.
    void set_reader(ListReader* reader) { reader_ = reader; }
    // A search of this list is under way.
    bool searching() const { return searching_; }

    const PageState& page_state() const { return paging_; }
    ScrollArea* list_area() const { return list_area_; }
    PaginationBar* pagination() const { return pagination_; }

  protected:
    PagedListPane(QWidget* parent, const DetailsContext& context, const Setup& setup);

    const DetailsContext& context() const { return context_; }
    const Setup& setup() const { return setup_; }
    // The pane's column; it holds the list view (the list area and its bar).
    QVBoxLayout* column() const { return column_; }
    QWidget* list_view() const { return list_view_; }

    struct Count {
        std::int64_t total = 0;
        bool capped = false;  // a search counted only this far: there are more
    };
    // Keeps a page's rows in the list (on the window thread): its count, or nothing when the
    // read failed (and then no rows are kept).
    using KeepPage = std::function<std::optional<Count>()>;
    // The read of page `page` for the current words, to run later on the window thread or on
    // the search thread: it reads the store through the reader it is given and nothing of the
    // pane.
    virtual std::function<KeepPage(Database::Reader&)> page_fetch(int page) = 0;
    // Appends one item per kept row to the list; returns how many.
    virtual std::size_t build_items() = 0;
    // What an empty page says: why it is empty. The list's own words unless it says more.
    virtual QString empty_list_text() const { return QString::fromUtf8(setup_.empty_text); }
    // After every load, for what the list shows around its rows.
    virtual void page_loaded() {}

    // The search words as an empty page quotes them.
    QString quoted_search() const;
    // Why a list of what the digests make is empty: "No tasks yet: the next digest is at 03:00
    // PM", or that AI processing is off.
    QString nothing_yet_text(const char* items) const;
    // Forgets the kept rows.
    virtual void clear_kept_rows() = 0;

  private:
    void _show_page(int page, const std::optional<Count>& count);
    void _search_answered(std::uint64_t load, int page, const KeepPage& keep);
    void _show_searching();

    const DetailsContext& context_;
    Setup setup_;
    PageState paging_;
    std::string search_text_;
    ListReader* reader_ = nullptr;
    std::uint64_t loads_ = 0;  // the newest load's number; an older search's answer is dropped
    bool searching_ = false;
    QTimer searching_delay_;
    QVBoxLayout* column_;
    QWidget* list_view_;
    ScrollArea* list_area_;
    PaginationBar* pagination_;
};

}  // namespace zuxa
