#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/details/action_item.h"
#include "ui/details/details_context.h"
#include "ui/details/page_state.h"

class QLabel;

namespace zuxa {

class PaginationBar;
class ScrollArea;

// The TASK tab: four action cards a page with a centred pagination bar. Ticking, snoozing and
// unsnoozing write the action's status and reload page 1.
class ActionsPane : public QWidget {
    Q_OBJECT
  public:
    static constexpr int action_per_page = 4;

    ActionsPane(QWidget* parent, const DetailsContext& context);

    void load_action_page(int page);
    std::pair<std::vector<ActionItem>, std::int64_t> load_actions_from_db(int page);
    void refresh_action_list();
    void update_action_pagination_display();
    void create_action_item(const ActionItem& action);

    void on_checkbox_change(ActionItem action, bool ticked);
    void show_context_menu(const ActionItem& action, const QPoint& global_pos);
    void snooze_action(ActionItem action);
    void unsnooze_action(ActionItem action);
    // Words the list is filtered by; empty shows every action. Takes effect at the next load.
    void set_search_text(std::string text) { search_text_ = std::move(text); }

    const PageState& page_state() const { return paging_; }
    const std::vector<ActionItem>& action_rows() const { return rows_; }
    ScrollArea* list_area() const { return list_area_; }
    PaginationBar* pagination() const { return pagination_; }
    // The menu opened by the last right click, while it is open.
    QMenu* open_menu() const { return menu_.data(); }

  private:
    void _store_status(const ActionItem& action, const char* status, bool completed);

    const DetailsContext& context_;
    PageState paging_{1, action_per_page, 0, 1};
    std::vector<ActionItem> rows_;
    std::string search_text_;
    ScrollArea* list_area_;
    PaginationBar* pagination_;
    QPointer<QMenu> menu_;
};

}  // namespace zuxa
