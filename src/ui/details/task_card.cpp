/*
 * Builds the card for one task and reports a press on it. The constructor does all the work: it
 * derives the badges, title and description from the record, the given moment and the time zone,
 * and nothing recomputes them later, so the age shown is the age at construction. A mouse press
 * and the press action of assistive tools both emit the same signal, with the card's own copy of
 * the record.
 */
#include "ui/details/task_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/details/badge_label.h"
#include "ui/details/badge_width.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/details_texts.h"
#include "ui/details/wrapped_label.h"
#include "ui/kit/accessible_control.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

// The text is cut before it is measured, so the width fits what is shown. Family, size and weight
// given to the measurement must match the font given to the badge.
BadgeLabel* card_badge(QWidget* parent, const QString& full_text, bool bold, const char* name) {
    const QString text = first_characters(full_text, BADGE_MAX_CHARS);
    const int width = calculate_badge_width(text, QStringLiteral("DejaVu Sans"), 8,
                                            bold ? QFont::Bold : QFont::Normal, 16, 40);
    auto* badge =
        new BadgeLabel(parent, text, dejavu_font(8, bold), color_text(DETAILS_CONTROL),
                       color_text(COLOR_TEXT_WHITE), width, 22, 11, color_text(DETAILS_CARD));
    badge->setObjectName(QString::fromLatin1(name));
    return badge;
}

}  // namespace

TaskCard::TaskCard(QWidget* parent, const TaskRecord& task, const QDateTime& now,
                   const QTimeZone& zone)
    : RoundedCard(parent, 8, color_text(DETAILS_CARD), 140), task_(task) {
    setObjectName(QStringLiteral("task_card"));
    setCursor(Qt::PointingHandCursor);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    // No automatic spacing: the gaps are just the ones added by hand, 10 below the badges and 6
    // below the title.
    outer->setSpacing(0);

    const QString created_at = qs(task.created_at);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    // A long category gives way first, so that the time and age stay in view.
    auto* category = card_badge(this, qs(task.category), true, "category_badge");
    category->allow_squeeze();
    top->addWidget(category);
    // Takes up the spare width, which pushes time and age to the right edge.
    top->addStretch(1);
    top->addWidget(
        card_badge(this, format_time_from_datetime(created_at, zone), false, "time_badge"));
    top->addSpacing(6);
    top->addWidget(
        card_badge(this, get_duration_from_created_at(created_at, now), false, "age_badge"));
    outer->addLayout(top);
    outer->addSpacing(10);

    const QString title = qs(task.title);
    auto* title_label =
        new WrappedLabel(this, task_card_title(title), dejavu_font(13, true),
                         color_text(task.completed ? DETAILS_TEXT_MUTED : COLOR_TEXT_WHITE),
                         color_text(DETAILS_CARD));
    title_label->setObjectName(QStringLiteral("task_title"));
    title_label->set_wrap_width(450);
    outer->addWidget(title_label);
    outer->addSpacing(6);

    auto* description =
        new WrappedLabel(this, task_card_description(title, task.description), dejavu_font(9),
                         color_text(task.completed ? DETAILS_TEXT_DONE_BODY : DETAILS_TEXT_BODY),
                         color_text(DETAILS_CARD));
    description->setObjectName(QStringLiteral("task_description"));
    description->set_wrap_width(450);
    outer->addWidget(description);
    // Takes the spare height of a card taller than its content, so the texts stay together at the
    // top.
    outer->addStretch(1);

    // Must come after the labels and badges are created, since it visits just the children that
    // exist now.
    for (QWidget* child : findChildren<QWidget*>()) child->setCursor(Qt::PointingHandCursor);
    // make_accessible sets no name when given an empty one, so an untitled task needs the fallback
    // here.
    make_accessible(this, QAccessible::Button, title.isEmpty() ? ui_text("Task") : title,
                    [this] { emit clicked(task_); });
}

void TaskCard::mousePressEvent(QMouseEvent* event) {
    // Presses on the labels and badges reach the card too: none of them takes mouse presses.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // The signal passes a reference to the card's member: a slot that deletes the card must
        // copy the record first.
        emit clicked(task_);
        return;
    }
    RoundedCard::mousePressEvent(event);
}

}  // namespace zuxa
