#include "ui/details/action_card.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <algorithm>

#include "ui/details/badge_label.h"
#include "ui/details/badge_width.h"
#include "ui/details/dark_check_box.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/details_texts.h"
#include "ui/kit/tooltip.h"

namespace zuxa {
namespace {

constexpr int SIDE_MARGIN = 16;
constexpr int TOP_MARGIN = 12;
constexpr int GAP = 12;
constexpr int BADGE_GAP = 6;
constexpr int BADGE_HEIGHT = 24;

BadgeLabel* action_badge(QWidget* parent, const BadgeLook& look, bool bold, const char* name) {
    const int width = calculate_badge_width(look.text, QStringLiteral("DejaVu Sans"), 8,
                                            bold ? QFont::Bold : QFont::Normal, 12, 50);
    auto* badge = new BadgeLabel(parent, look.text, dejavu_font(8, bold), look.fill,
                                 color_text(COLOR_TEXT_WHITE), width, BADGE_HEIGHT, 12,
                                 color_text(DETAILS_CARD));
    badge->setObjectName(QString::fromLatin1(name));
    badge->allow_squeeze();
    return badge;
}

}  // namespace

ActionRowWidths action_row_widths(int room, int title_natural, int status_hint, int priority_hint) {
    room = std::max(0, room);
    // Handed out in this order, each as far as the room goes: a few letters of the title, the
    // status, the priority up to a badge's usual width, the rest of the title, the rest of an
    // unusually wide priority, and what is left to the title.
    const int title_min = std::min(title_natural, TITLE_MIN_WIDTH);
    if (room < title_min + GAP + status_hint) return {room, 0, 0};
    int left = room - title_min - GAP - status_hint;
    int priority = 0;
    if (left >= BADGE_GAP + std::min(priority_hint, BADGE_MIN_WIDTH)) {
        left -= BADGE_GAP;
        priority = std::min({priority_hint, PRIORITY_USUAL_MAX_WIDTH, left});
        left -= priority;
    }
    int title = title_min + std::min(left, title_natural - title_min);
    left -= title - title_min;
    if (priority > 0) {
        const int more = std::min(priority_hint - priority, left);
        priority += more;
        left -= more;
    }
    return {title + left, status_hint, priority};
}

ActionCard::ActionCard(QWidget* parent, const ActionItem& action)
    : RoundedCard(parent, 8, color_text(DETAILS_CARD), 70), action_(action) {
    setObjectName(QStringLiteral("action_card"));
    setFixedHeight(70);

    checkbox_ = new DarkCheckBox(this);
    checkbox_->setObjectName(QStringLiteral("action_checkbox"));
    checkbox_->setChecked(action.completed);
    checkbox_->setAccessibleName(qs(action.title));
    connect(checkbox_, &QCheckBox::toggled, this, &ActionCard::completion_toggled);

    // One line, never wrapped: past what any window can show, a title is not laid out at all.
    const QFont title_font = dejavu_font(11);
    title_text_ = first_characters(qs(action.title), ONE_LINE_MAX_CHARS);
    title_ = plain_label(this, title_text_, title_font,
                         color_text(action.completed ? DETAILS_TEXT_MUTED : COLOR_TEXT_WHITE),
                         color_text(DETAILS_CARD));
    title_->setObjectName(QStringLiteral("action_title"));
    title_->setWordWrap(false);
    title_natural_ = QFontMetrics(title_font).horizontalAdvance(title_text_);

    status_ = action_badge(this, status_badge_look(qs(action.status)), false, "status_badge");
    priority_ =
        action_badge(this, priority_badge_look(qs(action.priority)), true, "priority_badge");
    _place_row();
}

void ActionCard::resizeEvent(QResizeEvent* event) {
    RoundedCard::resizeEvent(event);
    _place_row();
}

void ActionCard::_place_row() {
    const int row_height = height() - 2 * TOP_MARGIN;
    const auto centred = [&](QWidget* widget, int x, int w, int h) {
        widget->setGeometry(x, TOP_MARGIN + (row_height - h) / 2, w, h);
        widget->setVisible(w > 0);
    };
    const QSize box = checkbox_->sizeHint();
    centred(checkbox_, SIDE_MARGIN, box.width(), box.height());
    const int title_x = SIDE_MARGIN + box.width() + GAP;
    const int room = width() - SIDE_MARGIN - title_x;
    const ActionRowWidths widths = action_row_widths(
        room, title_natural_, status_->sizeHint().width(), priority_->sizeHint().width());
    // A title cut short ends in "…", and the whole of it is a hover away.
    const QString shown =
        widths.title >= title_natural_
            ? title_text_
            : title_->fontMetrics().elidedText(title_text_, Qt::ElideRight, widths.title);
    if (shown != title_->text()) title_->setText(shown);
    if (shown != title_text_)
        create_tooltip(title_,
                       shorten_text(qs(action_.title), TOOLTIP_MAX_CHARS, TOOLTIP_MAX_CHARS));
    centred(title_, title_x, widths.title, title_->sizeHint().height());
    const int right = width() - SIDE_MARGIN;
    centred(priority_, right - widths.priority, widths.priority, priority_->height());
    // Without the priority, the status stands at the right end.
    const int status_right = widths.priority > 0 ? right - widths.priority - BADGE_GAP : right;
    centred(status_, status_right - widths.status, widths.status, status_->height());
}

void ActionCard::contextMenuEvent(QContextMenuEvent* event) {
    // Right clicks on the checkbox, title and badges arrive here as well.
    event->accept();
    emit context_menu_requested(event->globalPos());
}

}  // namespace zuxa
