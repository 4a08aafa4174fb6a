#pragma once

#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

namespace zuxa {

// A list area without scrollbars, scrolled by the mouse wheel only. Rows go into the inner
// column, which always has the viewport's width and the height its rows need. Wheel events over
// the rows reach the area through Qt's normal propagation, so only the area under the pointer
// scrolls and nothing application-wide refers to it.
class ScrollArea : public QScrollArea {
    Q_OBJECT
  public:
    ScrollArea(QWidget* parent, const QString& background);

    QWidget* inner() const { return inner_; }
    QVBoxLayout* rows() const { return rows_; }

    // Finishes pending layout and takes the new size of the rows as the scroll extent.
    void update_scroll_region();
    void scroll_to_top();

    // One wheel step: a tenth of the visible height.
    int step() const;
    int offset() const;
    int extent_updates() const { return extent_updates_; }

    // Scrolls by -delta / 120 steps (cut towards zero); a positive delta scrolls up.
    void scroll_by_wheel_delta(int delta);

    // Appends a row below the others.
    void add_row(QWidget* row);

    // Removes and destroys every row (deferred, so that a row may trigger its own removal).
    void clear_rows();

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* inner_;
    QVBoxLayout* rows_;
    int extent_updates_ = 0;
};

}  // namespace zuxa
