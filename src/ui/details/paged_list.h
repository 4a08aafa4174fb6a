#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/database_reader.h"
#include "ui/details/paged_list_pane.h"

namespace zuxa {

// A paged list whose rows are Rows: the list says how a page is read from the store and how
// one row is shown, and keeps the rows of the page it shows.
template <typename Row>
class PagedList : public PagedListPane {
  public:
    struct Page {
        std::vector<Row> rows;
        std::int64_t total = 0;  // rows of every page
        bool capped = false;     // a search counted only as far as `total`
    };
    // The store read of one page, through the reader it is given.
    using PageRead = std::function<Page(Database::Reader&)>;

    const std::vector<Row>& rows() const { return rows_; }

  protected:
    PagedList(QWidget* parent, const DetailsContext& context, const Setup& setup)
        : PagedListPane(parent, context, setup) {}

    // The store read of page `page` for the words `search`, and the total. It is the only place
    // the list reads the store. It runs later, maybe on another thread: it takes by value what
    // it needs of the pane now, and then builds no widget and reads nothing of the pane. May
    // throw; the page load reports that.
    virtual PageRead read_page(int page, const std::string& search) const = 0;
    // Appends the item of one row to the list.
    virtual void create_item(const Row& row) = 0;

  private:
    std::function<KeepPage(Database::Reader&)> page_fetch(int page) final {
        return [this, read = read_page(page, search_text())](Database::Reader& store) -> KeepPage {
            // Here on the thread that reads; what is returned runs on the window thread.
            try {
                auto page = std::make_shared<Page>(read(store));
                return [this, page] {
                    rows_ = std::move(page->rows);
                    return std::optional<Count>(Count{page->total, page->capped});
                };
            } catch (const std::exception& error) {
                return [this, what = std::string(error.what())] {
                    // A failure is written to the console and gives nothing.
                    std::cout << setup().read_error << what << std::endl;
                    rows_.clear();
                    return std::optional<Count>();
                };
            }
        };
    }

    std::size_t build_items() final {
        for (const Row& row : rows_) create_item(row);
        return rows_.size();
    }

    void clear_kept_rows() final { rows_.clear(); }

    std::vector<Row> rows_;
};

}  // namespace zuxa
