/*
 * Builds one record as a framed card and turns a click on ✕, the Delete key and a right click into
 * signals; it deletes nothing itself. The constructor sets out a header line (time, optional pill,
 * button) above the wrapped text and keeps no reference to the row it was given. After that the
 * card changes only its border colour, which follows the keyboard focus. Whoever creates the card
 * connects to the two signals and knows which record they concern.
 */
#include "ui/details/record_card.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/details_texts.h"
#include "ui/details/wrapped_label.h"
#include "ui/kit/tooltip.h"
#include "ui/kit/ui_text.h"

namespace zuxa {

RecordCard::RecordCard(QWidget* parent, const SpeechLogRow& row) : QFrame(parent) {
    setObjectName(QStringLiteral("record_card"));
    // A plain box frame is drawn in the palette's WindowText colour, so the border is coloured
    // through the palette and not through a style sheet; _set_border relies on this.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, to_qcolor(DETAILS_LINE));  // the border
    pal.setColor(QPalette::Window, to_qcolor(DETAILS_RAISED));
    setPalette(pal);
    // A child widget does not paint its Window colour unless this is set; the list behind would
    // show through.
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const QString card_bg = color_text(DETAILS_RAISED);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 3, 6, 3);
    auto* time = plain_label(this, record_time_of_day(qs(row.timestamp)), consolas_font(7),
                             color_text(DETAILS_TEXT_MUTED), card_bg);
    time->setObjectName(QStringLiteral("record_time"));
    header->addWidget(time);
    header->addStretch(1);
    // A missing name and an empty one end up the same here: no pill, and the delete button follows
    // the stretch directly.
    const QString apps = row.application_name ? qs(*row.application_name) : QString();
    if (!apps.isEmpty()) {
        auto* pill = plain_label(this, application_pill_text(apps), consolas_font(7, true),
                                 color_text(COLOR_TEXT_WHITE), color_text(DETAILS_TEXT_MUTED));
        pill->setObjectName(QStringLiteral("record_apps"));
        pill->setContentsMargins(4, 1, 4, 1);
        pill->setCursor(Qt::PointingHandCursor);
        create_tooltip(
            pill, ui_text("Apps: ") + shorten_text(apps, TOOLTIP_MAX_CHARS, TOOLTIP_MAX_CHARS));
        header->addSpacing(3);
        header->addWidget(pill);
        header->addSpacing(3);
    }
    delete_button_ = new QPushButton(QStringLiteral("✕"), this);
    delete_button_->setObjectName(QStringLiteral("delete_record"));
    delete_button_->setAccessibleName(ui_text("Delete record"));
    delete_button_->setFlat(true);
    // The button takes no focus of its own, so the keyboard stays with the card, where
    // keyPressEvent handles Delete.
    delete_button_->setFocusPolicy(Qt::NoFocus);
    delete_button_->setCursor(Qt::PointingHandCursor);
    delete_button_->setFont(consolas_font(7));
    delete_button_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 0 3px; }"
                       "QPushButton:hover { color: %3; }")
            .arg(card_bg, color_text(DETAILS_TEXT_MUTED), color_text(COLOR_TEXT_WHITE)));
    create_tooltip(delete_button_, ui_text("Delete record"));
    connect(delete_button_, &QPushButton::clicked, this, &RecordCard::delete_requested);
    header->addWidget(delete_button_);
    column->addLayout(header);
    // Clicked, the card takes the keyboard: Delete asks to delete it. Not by Tab, which would
    // let a window just brought up put its first record in the Delete key's way.
    setFocusPolicy(Qt::ClickFocus);

    auto* text = new WrappedLabel(this, qs(row.speech_text), consolas_font(8),
                                  color_text(DETAILS_TEXT_SOFT), card_bg);
    text->setObjectName(QStringLiteral("record_text"));
    text->setContentsMargins(4, 2, 4, 2);
    text->set_wrap_width(450);
    auto* text_row = new QHBoxLayout;
    text_row->setContentsMargins(6, 0, 6, 4);
    text_row->addWidget(text, 1);
    column->addLayout(text_row);
}

void RecordCard::_set_border(const char* color) {
    // Works on a copy of the current palette, so the raised background set in the constructor is
    // kept and only the frame colour changes.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, to_qcolor(color));
    setPalette(pal);
}

// The card the Delete key acts on shows it.
void RecordCard::focusInEvent(QFocusEvent* event) {
    _set_border(COLOR_ACCENT);
    QFrame::focusInEvent(event);
}

void RecordCard::focusOutEvent(QFocusEvent* event) {
    // Back to the colour the constructor gave the border.
    _set_border(DETAILS_LINE);
    QFrame::focusOutEvent(event);
}

void RecordCard::keyPressEvent(QKeyEvent* event) {
    // Only the bare key counts: Shift+Delete or Ctrl+Delete goes on to the base class.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit delete_requested();
        return;
    }
    QFrame::keyPressEvent(event);
}

void RecordCard::contextMenuEvent(QContextMenuEvent* event) {
    // Right clicks on the time, the pill and the text arrive here as well.
    event->accept();
    // The position is in screen coordinates because the receiver opens a popup menu there.
    emit context_menu_requested(event->globalPos());
}

}  // namespace zuxa
