/*
 * Shows one task in full inside a scroll area. The constructor builds the lasting frame, a dark
 * border around a panel that holds the area, and populate_task_detail replaces the content inside
 * it on each call. The scroll offset is read before the old content goes and set again one turn of
 * the event loop later, whichever task is given. Going back is only signalled; the view does not
 * hide itself.
 */
#include "ui/details/task_detail_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/details/badge_label.h"
#include "ui/details/badge_width.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/details_texts.h"
#include "ui/details/scroll_area.h"
#include "ui/details/wrapped_label.h"
#include "ui/kit/rounded_button.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

// A plain child widget does not paint its palette's window colour by itself, hence the auto-fill
// flag. The palette is changed as a copy and has to be set back to take effect.
void fill(QWidget* widget, const char* color) {
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, to_qcolor(color));
    widget->setPalette(pal);
}

}  // namespace

TaskDetailView::TaskDetailView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("task_detail_view"));
    fill(this, DETAILS_BLACK);
    auto* outer = new QVBoxLayout(this);
    // This margin is what leaves the darker colour visible as a border around the panel.
    outer->setContentsMargins(8, 8, 8, 8);
    auto* panel = new QWidget(this);
    fill(panel, DETAILS_CARD);
    outer->addWidget(panel);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    area_ = new ScrollArea(panel, color_text(DETAILS_CARD));
    panel_layout->addWidget(area_);
}

void TaskDetailView::populate_task_detail(const TaskRecord& task) {
    // Emptying the area clamps its offset to nothing: keep it for the new content.
    const int offset = area_->offset();
    area_->clear_rows();
    // Created without a parent and filled first; add_row hands it to the area once the column is
    // complete.
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("detail_content"));
    fill(content_, DETAILS_CARD);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto* back = new RoundedButton(
        content_, 70, 28, 11, color_text(DETAILS_CONTROL), color_text(COLOR_TEXT_WHITE),
        ui_text("← Back"), [this] { emit back_requested(); }, dejavu_font(8, true));
    back->setObjectName(QStringLiteral("back_button"));
    // Gives assistive tools the plain word, without the arrow of the visible text.
    back->setAccessibleName(ui_text("Back"));
    // The alignment keeps the button at its own size instead of stretching it across the column.
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addSpacing(24);

    const QString panel = color_text(DETAILS_CARD);
    auto* title = new WrappedLabel(content_, qs(task.title), dejavu_font(18, true),
                                   color_text(COLOR_TEXT_WHITE), panel);
    title->setObjectName(QStringLiteral("detail_title"));
    // An upper limit, not a fixed width: with no contents margins, a label 500 pixels wide breaks
    // its lines at 500, one 900 wide at 650.
    title->set_wrap_width(650);
    column->addWidget(title);
    column->addSpacing(16);

    const QString category = first_characters(qs(task.category), BADGE_MAX_CHARS);
    // Measured on the shortened text, in the same family, size and weight the badge is drawn with.
    const int badge_width =
        calculate_badge_width(category, QStringLiteral("DejaVu Sans"), 8, QFont::Bold, 16, 40);
    auto* badge =
        new BadgeLabel(content_, category, dejavu_font(8, true), color_text(DETAILS_CONTROL),
                       color_text(COLOR_TEXT_WHITE), badge_width, 22, 11, panel);
    badge->setObjectName(QStringLiteral("detail_category"));
    badge->allow_squeeze();
    column->addWidget(badge, 0, Qt::AlignLeft);
    column->addSpacing(24);

    auto* heading = plain_label(content_, ui_text("Description"), dejavu_font(10, true),
                                color_text(DETAILS_BLUE), panel);
    column->addWidget(heading, 0, Qt::AlignLeft);
    column->addSpacing(10);

    // A missing description becomes an empty string, so it takes the same path to the fallback
    // message as a stored text with nothing visible in it. Other text is passed on untrimmed.
    const QString stored = task.description ? qs(*task.description) : QString();
    // Shown whole however long: the label lays a long text out in slices between other events.
    auto* description = new WrappedLabel(
        content_,
        has_visible_text(stored) ? stored : ui_text("No description available for this task."),
        dejavu_font(9), color_text(DETAILS_TEXT_BODY), panel);
    description->setObjectName(QStringLiteral("detail_description"));
    description->set_wrap_width(600);
    column->addWidget(description);
    column->addSpacing(24);

    area_->add_row(content_);
    // The extent follows the new content; the offset stays as far as the content reaches.
    area_->update_scroll_region();
    // The area takes in the new extent once its layout has run: then as far as it allows.
    QTimer::singleShot(0, area_, [area = QPointer<ScrollArea>(area_), offset] {
        if (area) area->verticalScrollBar()->setValue(offset);
    });
}

}  // namespace zuxa
