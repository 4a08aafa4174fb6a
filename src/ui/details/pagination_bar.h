#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "ui/details/page_state.h"
#include "ui/details/page_window.h"

namespace zuxa {

// The pagination bar under a list. The right-aligned form (SUMMARY and SPEECH) reads, left to
// right, "Next →", the page numbers, "← Prev" and the page text; the centred form (TASK) reads
// "<", the page numbers, ">". The bar never widens its window: where it has less room than it
// needs it leaves out the page text, then shortens "Next →" and "← Prev" to their arrows, then
// shows only the first, the current and the last page.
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

    // How much the bar leaves out for want of room, least first.
    enum class Fit { Whole, NoPageText, ShortLabels, FewPages };
    Fit fit() const { return fit_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  signals:
    void page_requested(int page);

  private:
    // Builds the fullest form that fits the bar's width.
    void _fit();
    int _needed_width() const;
    void _build(Fit fit);
    void _build_right_aligned(Fit fit);
    void _build_centred(Fit fit);
    void _clear();
    QPushButton* _nav_button(const QString& text, bool enabled, int target);
    QPushButton* _page_button(int page, bool current, bool first_or_last);
    QPushButton* _slot_button(const PageSlot& slot, const PageState& state);
    QWidget* _ellipsis();

    Form form_;
    QHBoxLayout* layout_;
    PageState state_;
    Fit fit_ = Fit::Whole;
    bool built_ = false;
    std::array<int, 4> widths_{};  // what each fit needs for state_; 0: not measured yet
};

}  // namespace zuxa
