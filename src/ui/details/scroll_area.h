#pragma once

#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

namespace zuxa {

// A list area scrolled by the wheel or a touchpad, with a thin dark scroll bar while its rows are
// taller than the view. Rows go into the inner column, which always has the viewport's width and
// the height its rows need. Wheel events over the rows reach the area through Qt's normal
// propagation, so only the area under the pointer scrolls and nothing application-wide refers to
// it.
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

    // Scrolls by whole steps of 120 units (a wheel's notch); a positive delta scrolls up. Smaller
    // deltas (a touchpad, a fine wheel) add up until they make a step; turning the other way
    // drops what was left of the other direction.
    void scroll_by_wheel_delta(int delta);
    // Scrolls by `pixels` (a touchpad that reports them); positive scrolls up.
    void scroll_by_pixels(int pixels);

    // Width of the scroll bar while it shows.
    static constexpr int SCROLL_BAR_WIDTH = 6;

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
    int wheel_rest_ = 0;  // wheel units not yet scrolled, signed like the deltas
};

}  // namespace zuxa
