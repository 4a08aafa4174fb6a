#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include "ui/details/page_state.h"
#include "ui/details/page_window.h"

namespace zuxa {

// The pagination bar under a list. The right-aligned form (SUMMARY and SPEECH) reads, left to
// right, "Next →", the page numbers, "← Prev" and the page text; the centred form (TASK) reads
// "<", the page numbers, ">".
class PaginationBar : public QWidget {
    Q_OBJECT
  public:
    enum class Form { Tasks, Records, Actions };

    PaginationBar(QWidget* parent, Form form);

    // Removes every control and builds the bar for `state`. The right-aligned form hides itself
    // when there is only one page; the centred form stays in place, empty.
    void rebuild(const PageState& state);

    // The controls (buttons, ellipses, page text) from left to right.
    QList<QWidget*> controls() const;
    QString page_text() const;

  signals:
    void page_requested(int page);

  private:
    void _build_right_aligned(const PageState& state);
    void _build_centred(const PageState& state);
    void _clear();
    QPushButton* _nav_button(const QString& text, bool enabled, int target);
    QPushButton* _page_button(int page, bool current, bool first_or_last);
    QPushButton* _slot_button(const PageSlot& slot, const PageState& state);
    QWidget* _ellipsis();

    Form form_;
    QHBoxLayout* layout_;
};

}  // namespace zuxa
