#include "ui/details/action_card.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSizePolicy>

#include "ui/details/badge_label.h"
#include "ui/details/badge_width.h"
#include "ui/details/dark_check_box.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_texts.h"

namespace zuxa {
namespace {

constexpr char CARD_FILL[] = "#1a1a1a";

BadgeLabel* action_badge(QWidget* parent, const BadgeLook& look, bool bold, const char* name) {
    const int width = calculate_badge_width(look.text, QStringLiteral("DejaVu Sans"), 8,
                                            bold ? QFont::Bold : QFont::Normal, 12, 50);
    auto* badge =
        new BadgeLabel(parent, look.text, dejavu_font(8, bold), look.fill, QStringLiteral("white"),
                       width, 24, 12, QString::fromLatin1(CARD_FILL));
    badge->setObjectName(QString::fromLatin1(name));
    return badge;
}

}  // namespace

ActionCard::ActionCard(QWidget* parent, const ActionItem& action)
    : RoundedCard(parent, 8, QString::fromLatin1(CARD_FILL), 70), action_(action) {
    setObjectName(QStringLiteral("action_card"));
    setFixedHeight(70);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);

    checkbox_ = new DarkCheckBox(this);
    checkbox_->setObjectName(QStringLiteral("action_checkbox"));
    checkbox_->setChecked(action.completed);
    connect(checkbox_, &QCheckBox::toggled, this, &ActionCard::completion_toggled);
    row->addWidget(checkbox_);
    row->addSpacing(12);

    auto* title =
        plain_label(this, qs(action.title), dejavu_font(11),
                    action.completed ? QStringLiteral("#7f8c8d") : QStringLiteral("white"),
                    QString::fromLatin1(CARD_FILL));
    title->setObjectName(QStringLiteral("action_title"));
    title->setWordWrap(false);
    // One line, never shortened: a long title is cut at the badges rather than widening the window.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    row->addSpacing(12);

    row->addWidget(action_badge(this, status_badge_look(qs(action.status)), false, "status_badge"));
    row->addSpacing(6);
    row->addWidget(
        action_badge(this, priority_badge_look(qs(action.priority)), true, "priority_badge"));
}

void ActionCard::contextMenuEvent(QContextMenuEvent* event) {
    // Right clicks on the checkbox, title and badges arrive here as well.
    event->accept();
    emit context_menu_requested(event->globalPos());
}

}  // namespace zuxa
