#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/details/action_item.h"
#include "ui/details/details_context.h"
#include "ui/details/paged_list.h"

namespace zuxa {

// The TASK tab: four action cards a page with a centred pagination bar. Ticking, snoozing and
// unsnoozing write the action's status and reload page 1.
class ActionsPane : public PagedList<ActionItem> {
    Q_OBJECT
  public:
    static constexpr int action_per_page = 4;

    ActionsPane(QWidget* parent, const DetailsContext& context);

    void load_action_page(int page) { load_page(page); }
    void refresh_action_list() { load_page(1); }

    void on_checkbox_change(ActionItem action, bool ticked);
    void show_context_menu(const ActionItem& action, const QPoint& global_pos);
    void snooze_action(ActionItem action);
    void unsnooze_action(ActionItem action);

    const std::vector<ActionItem>& action_rows() const { return rows(); }
    // The menu opened by the last right click, while it is open.
    QMenu* open_menu() const { return menu_.data(); }

  protected:
    PageRead read_page(int page, const std::string& search) const override;
    void create_item(const ActionItem& action) override;
    QString empty_list_text() const override;

  private:
    void _store_status(const ActionItem& action, const char* status, bool completed);

    QPointer<QMenu> menu_;
};

}  // namespace zuxa
