#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    };

    const std::vector<Row>& rows() const { return rows_; }

  protected:
    PagedList(QWidget* parent, const DetailsContext& context, const Setup& setup)
        : PagedListPane(parent, context, setup) {}

    // The store read of one page: the rows of page `page` for the words `search`, and the
    // total. It is the only place the list reads the store, builds no widget and changes
    // nothing of the pane. May throw; guarded_read reports that.
    virtual Page read_page(int page, const std::string& search) const = 0;
    // Appends the item of one row to the list.
    virtual void create_item(const Row& row) = 0;

    // read_page for the current words; a failure is written to the console and gives nothing.
    std::optional<Page> guarded_read(int page) const {
        try {
            return read_page(page, search_text());
        } catch (const std::exception& error) {
            std::cout << setup().read_error << error.what() << std::endl;
            return std::nullopt;
        }
    }

  private:
    std::optional<std::int64_t> fetch_page(int page) final {
        std::optional<Page> read = guarded_read(page);
        if (!read) {
            rows_.clear();
            return std::nullopt;
        }
        rows_ = std::move(read->rows);
        return read->total;
    }

    std::size_t build_items() final {
        for (const Row& row : rows_) create_item(row);
        return rows_.size();
    }

    std::vector<Row> rows_;
};

}  // namespace zuxa
