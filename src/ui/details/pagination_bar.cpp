/*
 * Draws a row of page buttons from a PageState and fits it to the width the bar is given.
 * rebuild() stores the state and forgets the measured widths; _fit() then goes through the Fit
 * stages, building a stage to measure it, and settles on the first that is narrow enough, or on
 * FewPages when none is. A resize runs _fit() again with the widths already measured. A click only
 * emits page_requested: the bar changes its page when rebuild() brings a new state.
 */
#include "ui/details/pagination_bar.h"

#include <QLabel>
#include <QLocale>

#include "ui/details/details_fonts.h"
#include "ui/details/details_style.h"
#include "ui/details/page_window.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

// Colours as #rrggbb texts (details_style.h).
struct ButtonLook {
    const char* background;
    const char* text;
    // Used both under the pointer and while pressed.
    const char* active_background;
    const char* active_text;
    // Not part of the style sheet: sheet_for ignores it, and _page_button sets it on the button
    // itself.
    QFont font;
    int pad_x;
    int pad_y;
};

// Each arg() call fills the lowest numbers still open, so the order of the calls matters: the four
// colours take %1 to %4, pad_y takes %5, pad_x %6, and the disabled colours %7 and %8. The
// vertical padding comes first because a style sheet's two-value padding is read that way.
QString sheet_for(const ButtonLook& look, const char* disabled_bg, const char* disabled_fg) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: none; padding: %5px %6px; }"
               "QPushButton:hover, QPushButton:pressed { background: %3; color: %4; }"
               "QPushButton:disabled { background: %7; color: %8; }")
        .arg(QLatin1String(look.background), QLatin1String(look.text),
             QLatin1String(look.active_background), QLatin1String(look.active_text))
        .arg(look.pad_y)
        .arg(look.pad_x)
        .arg(QLatin1String(disabled_bg), QLatin1String(disabled_fg));
}

}  // namespace

PaginationBar::PaginationBar(QWidget* parent, Form form) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("pagination_bar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, to_qcolor(DETAILS_BLACK));
    setPalette(pal);
    layout_ = new QHBoxLayout(this);
    layout_->setSpacing(0);
    // The controls never set the bar's (and so the window's) least width: the bar fits them to
    // the width it is given.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    if (form_ == Form::Actions) {
        layout_->setContentsMargins(8, 8, 8, 8);
    } else {
        layout_->setContentsMargins(8, 4, 8, 8);
    }
}

void PaginationBar::_clear() {
    // takeAt() gives up the layout item, which is deleted here, but not its widget. The widget may
    // be the very button whose click led to this rebuild, so it is deleted only later, from the
    // event loop. Losing its parent at once keeps findChild() in page_text() from finding an old
    // label.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

void PaginationBar::rebuild(const PageState& state) {
    _clear();
    state_ = state;
    // A width of 0 means that the stage has not been measured for this state.
    widths_ = {};
    // Makes _fit() build even if the stage it picks equals fit_, and makes resizeEvent() do
    // nothing until then.
    built_ = false;
    fit_ = Fit::Whole;
    // With a single page this form is left empty but is not hidden, unlike the others.
    if (form_ == Form::Actions) {
        if (state.total_pages > 1) _fit();
        return;
    }
    // A resize that comes with show() is ignored while built_ is false; the _fit() call below does
    // the work.
    show();
    if (state.total_pages <= 1) {
        hide();
        return;
    }
    _fit();
}

void PaginationBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (built_) _fit();
}

// Say Whole needs 400 pixels and ShortLabels 340. With room for 350, Whole is built and measured,
// then ShortLabels, which stays. If the bar later grows to 420, the remembered 400 fits and Whole
// is built again without measuring the others.
void PaginationBar::_fit() {
    const int room = width();
    for (int i = 0; i < int(widths_.size()); ++i) {
        const Fit fit = Fit(i);
        // The centred form has neither a page text nor long labels to leave out.
        if (form_ == Form::Actions && fit != Fit::Whole && fit != Fit::FewPages) continue;
        // Measuring leaves the stage built, so the check below need not build it a second time.
        if (widths_[i] == 0) {
            _build(fit);
            widths_[i] = _needed_width();
        }
        // FewPages is the last resort and is taken even when it is wider than the room.
        if (widths_[i] <= room || fit == Fit::FewPages) {
            if (!built_ || fit != fit_) _build(fit);
            return;
        }
    }
}

int PaginationBar::_needed_width() const {
    // Counted from the controls themselves: a control just added is hidden until the bar shows
    // it, so the layout would not count it yet.
    const QMargins margins = layout_->contentsMargins();
    int width = margins.left() + margins.right();
    for (int i = 0; i < layout_->count(); ++i) {
        QLayoutItem* item = layout_->itemAt(i);
        // Fixed spacings count in full. A stretch is left out, as it can shrink to nothing.
        if (QWidget* control = item->widget())
            width += control->sizeHint().width();
        else if (item->spacerItem() && !(item->expandingDirections() & Qt::Horizontal))
            width += item->sizeHint().width();
    }
    return width;
}

void PaginationBar::_build(Fit fit) {
    _clear();
    fit_ = fit;
    built_ = true;
    if (form_ == Form::Actions)
        _build_centred(fit);
    else
        _build_right_aligned(fit);
}

// The direction for the accessible name is read from the label: "<" or a left arrow means the
// previous page, and anything else the next. A label given by ui_text therefore has to keep its
// arrow. The QFont() in the looks below is only a filler, since the font is set on the button
// directly.
QPushButton* PaginationBar::_nav_button(const QString& text, bool enabled, int target) {
    auto* button = new QPushButton(text, this);
    // The arrows say nothing to a screen reader.
    button->setAccessibleName(text.contains(QLatin1Char('<')) || text.contains(QChar(0x2190))
                                  ? ui_text("Previous page")
                                  : ui_text("Next page"));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    if (form_ == Form::Actions) {
        button->setFont(dejavu_font(12));
        button->setStyleSheet(sheet_for(
            {DETAILS_BLACK, COLOR_TEXT_WHITE, DETAILS_CARD, COLOR_TEXT_WHITE, QFont(), 8, 4},
            DETAILS_BLACK, DETAILS_TEXT_DISABLED));
    } else {
        button->setFont(consolas_font(8));
        button->setStyleSheet(sheet_for(
            {DETAILS_CONTROL, DETAILS_TEXT_LIGHT, DETAILS_LINE, DETAILS_TEXT_LIGHT, QFont(), 8, 4},
            DETAILS_SUNKEN, DETAILS_TEXT_DISABLED));
    }
    button->setEnabled(enabled);
    // At the first or last page the caller's clamped target is the current page itself, and the
    // disabled button is not connected.
    if (enabled)
        connect(button, &QPushButton::clicked, this,
                [this, target] { emit page_requested(target); });
    return button;
}

QPushButton* PaginationBar::_page_button(int page, bool current, bool first_page) {
    auto* button = new QPushButton(QString::number(page), this);
    // The object name tells the current page's button from the others.
    button->setObjectName(current ? QStringLiteral("current_page") : QStringLiteral("page"));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    ButtonLook look;
    if (form_ == Form::Actions) {
        // The current page repeats its normal colours for hover, so it does not react to the
        // pointer. In this form the "1" before the window has 8 pixels at each side where other
        // pages have 10.
        look = current ? ButtonLook{DETAILS_GREEN,
                                    COLOR_TEXT_WHITE,
                                    DETAILS_GREEN,
                                    COLOR_TEXT_WHITE,
                                    dejavu_font(10, true),
                                    10,
                                    4}
                       : ButtonLook{DETAILS_BLACK,
                                    DETAILS_TEXT_MUTED,
                                    DETAILS_CARD,
                                    COLOR_TEXT_WHITE,
                                    dejavu_font(10),
                                    first_page ? 8 : 10,
                                    4};
    } else {
        look = current ? ButtonLook{DETAILS_BLUE,
                                    COLOR_TEXT_WHITE,
                                    DETAILS_BLUE,
                                    COLOR_TEXT_WHITE,
                                    consolas_font(8, true),
                                    6,
                                    4}
                       : ButtonLook{DETAILS_CONTROL,
                                    DETAILS_TEXT_MUTED,
                                    DETAILS_LINE,
                                    DETAILS_TEXT_LIGHT,
                                    consolas_font(8),
                                    6,
                                    4};
    }
    button->setFont(look.font);
    // The normal colours are passed for the disabled state too, so a page button looks the same in
    // both.
    button->setStyleSheet(sheet_for(look, look.background, look.text));
    // The current page is highlighted and inert.
    if (!current)
        connect(button, &QPushButton::clicked, this, [this, page] { emit page_requested(page); });
    return button;
}

// If a capped search counted 5 pages, the last button reads "5+" but still asks for page 5.
QPushButton* PaginationBar::_slot_button(const PageSlot& slot, const PageState& state) {
    QPushButton* button = _page_button(slot.page, slot.current, slot.first_page);
    // The last page counted is not the last page there is.
    if (state.total_capped && slot.page == state.total_pages)
        button->setText(button->text() + QLatin1Char('+'));
    return button;
}

QWidget* PaginationBar::_ellipsis() {
    const char* background = DETAILS_RAISED;
    if (form_ == Form::Records) background = DETAILS_SUNKEN;
    if (form_ == Form::Actions) background = DETAILS_BLACK;
    auto* label = plain_label(this, QStringLiteral("..."),
                              form_ == Form::Actions ? dejavu_font(10) : consolas_font(8),
                              color_text(DETAILS_TEXT_MUTED), color_text(background));
    label->setObjectName(QStringLiteral("ellipsis"));
    return label;
}

void PaginationBar::_build_right_aligned(Fit fit) {
    const int current = state_.current_page;
    const int total = state_.total_pages;
    const bool short_labels = fit >= Fit::ShortLabels;
    // The stretch takes all spare width on the left and so pushes the controls to the right edge.
    // From left to right they are Next, the page group, Prev and the page text.
    layout_->addStretch(1);

    layout_->addSpacing(2);
    layout_->addWidget(_nav_button(short_labels ? QStringLiteral("→") : ui_text("Next →"),
                                   current < total, std::min(total, current + 1)));
    layout_->addSpacing(2);

    layout_->addSpacing(4);
    // Pages stand 1 pixel apart, with no gap before the first. An ellipsis brings 2 pixels on each
    // side, so a page after it is 3 pixels away.
    bool first_slot = true;
    // At page 5 of 20 the usual group is 1 ... 3 4 5 6 7 ... 20, and FewPages leaves 1 ... 5 ...
    // 20.
    for (const PageSlot& slot : fit == Fit::FewPages ? compact_page_group(current, total)
                                                     : right_aligned_page_group(current, total)) {
        if (slot.ellipsis) {
            layout_->addSpacing(2);
            layout_->addWidget(_ellipsis());
            layout_->addSpacing(2);
        } else {
            if (!first_slot) layout_->addSpacing(1);
            layout_->addWidget(_slot_button(slot, state_));
        }
        first_slot = false;
    }
    layout_->addSpacing(4);

    layout_->addSpacing(2);
    layout_->addWidget(_nav_button(short_labels ? QStringLiteral("←") : ui_text("← Prev"),
                                   current > 1, std::max(1, current - 1)));
    layout_->addSpacing(2);

    // The page text is the first thing to go when room is short. Where it is shown, a count of
    // 1000 is written 1,000 if capped and 1000 if exact.
    if (fit != Fit::Whole) return;
    layout_->addSpacing(10);
    // A capped count says so: there are more results and more pages than it names.
    const QString text_shown =
        state_.total_capped
            ? ui_text("Page %1 of %2+ (%3+ results)")
                  .arg(current)
                  .arg(total)
                  .arg(QLocale(QLocale::English).toString(qlonglong{state_.total_count}))
            : ui_text("Page %1 of %2 (%3 total)").arg(current).arg(total).arg(state_.total_count);
    auto* text = plain_label(this, text_shown, consolas_font(8), color_text(DETAILS_TEXT_MUTED),
                             color_text(DETAILS_BLACK));
    // page_text() looks the label up by this name.
    text->setObjectName(QStringLiteral("page_text"));
    layout_->addWidget(text);
}

void PaginationBar::_build_centred(Fit fit) {
    const int current = state_.current_page;
    const int total = state_.total_pages;
    // This stretch and the equal one at the end share the spare width, which keeps the controls in
    // the middle.
    layout_->addStretch(1);
    layout_->addSpacing(4);
    layout_->addWidget(_nav_button(QStringLiteral("<"), current > 1, std::max(1, current - 1)));
    layout_->addSpacing(4);
    layout_->addSpacing(4);
    // This form has no page text and short labels already: only the group can give way.
    for (const PageSlot& slot : fit == Fit::FewPages ? compact_page_group(current, total)
                                                     : centred_page_group(current, total)) {
        layout_->addSpacing(2);
        if (slot.ellipsis) {
            layout_->addWidget(_ellipsis());
        } else {
            layout_->addWidget(_slot_button(slot, state_));
        }
        layout_->addSpacing(2);
    }
    layout_->addSpacing(4);
    layout_->addSpacing(4);
    layout_->addWidget(
        _nav_button(QStringLiteral(">"), current < total, std::min(total, current + 1)));
    layout_->addSpacing(4);
    layout_->addStretch(1);
}

// Gives the widgets in layout order, from left to right; spacings and stretches have no widget and
// are skipped.
QList<QWidget*> PaginationBar::controls() const {
    QList<QWidget*> result;
    for (int i = 0; i < layout_->count(); ++i) {
        if (QWidget* w = layout_->itemAt(i)->widget()) result.push_back(w);
    }
    return result;
}

// Empty when no such label is built: in the Actions form, in a stage other than Whole, or with a
// single page.
QString PaginationBar::page_text() const {
    auto* label = findChild<QLabel*>(QStringLiteral("page_text"));
    return label ? label->text() : QString();
}

}  // namespace zuxa
