#include "ui/details/task_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/details/badge_label.h"
#include "ui/details/badge_width.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_texts.h"
#include "ui/details/wrapped_label.h"

namespace zuxa {
namespace {

constexpr char CARD_FILL[] = "#1a1a1a";

BadgeLabel* card_badge(QWidget* parent, const QString& full_text, bool bold, const char* name) {
    const QString text = first_characters(full_text, BADGE_MAX_CHARS);
    const int width = calculate_badge_width(text, QStringLiteral("DejaVu Sans"), 8,
                                            bold ? QFont::Bold : QFont::Normal, 16, 40);
    auto* badge =
        new BadgeLabel(parent, text, dejavu_font(8, bold), QStringLiteral("#21262d"),
                       QStringLiteral("white"), width, 22, 11, QString::fromLatin1(CARD_FILL));
    badge->setObjectName(QString::fromLatin1(name));
    return badge;
}

}  // namespace

TaskCard::TaskCard(QWidget* parent, const TaskRecord& task, const QDateTime& now,
                   const QTimeZone& zone)
    : RoundedCard(parent, 8, QString::fromLatin1(CARD_FILL), 140), task_(task) {
    setObjectName(QStringLiteral("task_card"));
    setCursor(Qt::PointingHandCursor);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);

    const QString created_at = qs(task.created_at);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    // A long category gives way first, so that the time and age stay in view.
    auto* category = card_badge(this, qs(task.category), true, "category_badge");
    category->allow_squeeze();
    top->addWidget(category);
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
                         task.completed ? QStringLiteral("#7f8c8d") : QStringLiteral("white"),
                         QString::fromLatin1(CARD_FILL));
    title_label->setObjectName(QStringLiteral("task_title"));
    title_label->setMaximumWidth(450);
    outer->addWidget(title_label);
    outer->addSpacing(6);

    auto* description =
        new WrappedLabel(this, task_card_description(title, task.description), dejavu_font(9),
                         task.completed ? QStringLiteral("#5a6268") : QStringLiteral("#bdc3c7"),
                         QString::fromLatin1(CARD_FILL));
    description->setObjectName(QStringLiteral("task_description"));
    description->setMaximumWidth(450);
    outer->addWidget(description);
    outer->addStretch(1);

    for (QWidget* child : findChildren<QWidget*>()) child->setCursor(Qt::PointingHandCursor);
}

void TaskCard::mousePressEvent(QMouseEvent* event) {
    // Presses on the labels and badges reach the card too: none of them takes mouse presses.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked(task_);
        return;
    }
    RoundedCard::mousePressEvent(event);
}

}  // namespace zuxa
