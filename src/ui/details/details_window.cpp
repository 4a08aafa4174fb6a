/*
 * Builds the details window top to bottom (header, tab strip, separator, stacked panes) and routes
 * user input to the three list panes. The array of tabs ties a key to its button, underline and
 * pane, so switching, searching and styling all go through it. The date filter is a member of the
 * window that both the records pane and the date picker reach by pointer; after it changes, the
 * records have to be loaded again. Two single-shot timers merge bursts of typing and of window
 * movement into one action each.
 */
#include "ui/details/details_window.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "store/database.h"
#include "ui/details/actions_pane.h"
#include "ui/details/date_picker.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_placement.h"
#include "ui/details/details_style.h"
#include "ui/details/list_reader.h"
#include "ui/details/records_pane.h"
#include "ui/details/scroll_area.h"
#include "ui/details/summary_pane.h"
#include "ui/kit/accessible_control.h"
#include "ui/kit/tooltip.h"
#include "ui/kit/ui_text.h"

namespace zuxa {
namespace {

// Without auto-fill, a plain child widget does not paint its palette's Window colour and its
// parent shows through. Only that one colour role changes; the rest of the palette stays as it
// was.
void paint_black(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, to_qcolor(DETAILS_BLACK));
    widget->setPalette(pal);
}

}  // namespace

// The order matters: the header and the strip create the widgets that later steps use, the panes
// are then attached to their tabs, and only after that may a page be loaded or a tab be switched,
// because switch_tab uses the pane pointer unchecked.
DetailsWindow::DetailsWindow(DetailsContext context)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), context_(std::move(context)) {
    install_details_font_substitutes();
    setObjectName(QStringLiteral("details_window"));
    // Closing the window deletes it, so a pointer kept by a caller dangles after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ui_text("Speech Records"));
    paint_black(this);
    resize(DETAILS_WIDTH, DETAILS_HEIGHT);

    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(5, 5, 5, 5);
    window_layout->setSpacing(0);
    window_layout->addWidget(_build_header());
    // Fills in each tab's key, area, button and underline. The pane pointers stay null until the
    // panes are created further down.
    window_layout->addWidget(_build_tab_strip());

    auto* separator_row = new QHBoxLayout;
    separator_row->setContentsMargins(6, 0, 6, 0);
    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("QFrame#separator { background: %1; border: none; }")
                                 .arg(QLatin1String(DETAILS_LINE)));
    separator_row->addWidget(separator);
    window_layout->addLayout(separator_row);

    auto* content_row = new QHBoxLayout;
    content_row->setContentsMargins(6, 4, 6, 4);
    content_ = new QStackedWidget(this);
    paint_black(content_);
    content_row->addWidget(content_);
    // The content row alone has a stretch factor, so extra height goes to the lists and not to the
    // header or the strip.
    window_layout->addLayout(content_row, 1);

    summary_ = new SummaryPane(content_, context_);
    actions_ = new ActionsPane(content_, context_);
    // The pane gets the address of the window's filter, not a copy, so a day set through the
    // picker or reset by clear_date_filter needs no separate hand-over.
    records_ = new RecordsPane(content_, context_, &log_date_filter_);
    // The indexes must follow the order of the keys in _build_tab_strip: 0 is "task", 1 is
    // "action", 2 is "logs".
    tabs_[0].pane = summary_;
    tabs_[1].pane = actions_;
    tabs_[2].pane = records_;
    // Without a store the reader stays null, and the panes are handed that null pointer.
    if (context_.store) reader_ = std::make_unique<ListReader>(*context_.store);
    for (Tab& tab : tabs_) {
        paint_black(tab.pane);
        content_->addWidget(tab.pane);
        // The reader is set before the first load_page below, so that no pane is asked for a page
        // before it knows its reader.
        tab.pane->set_reader(reader_.get());
    }

    // The hidden tabs get their first page here too; switch_tab then asks for the first page of
    // "task" once more and puts that pane in front.
    for (Tab& tab : tabs_) tab.pane->load_page(1);
    switch_tab(QStringLiteral("task"));

    resize_timer_.setSingleShot(true);
    resize_timer_.setInterval(100);
    connect(&resize_timer_, &QTimer::timeout, this, &DetailsWindow::on_window_resize);
}

// Defined here because the unique_ptr member needs the complete ListReader type, which the header
// only forward-declares. Members are destroyed before the QWidget base deletes its children, so
// the reader is gone before the panes are, and it also goes before context_, which is declared
// ahead of it.
DetailsWindow::~DetailsWindow() = default;

QWidget* DetailsWindow::_build_header() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    paint_black(header);
    // The row below has a top margin of 4, so 36 pixels of the 40 are left for the controls.
    header->setFixedHeight(36 + 4);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(6, 4, 6, 0);
    row->setSpacing(0);

    auto* logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("logo"));
    if (!context_.details_icon.isNull()) {
        logo->setPixmap(
            context_.details_icon.scaled(18, 18, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        logo->setTextFormat(Qt::PlainText);
        logo->setText(QStringLiteral("🧠"));
        logo->setFont(dejavu_font(12));
    }
    logo->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }")
                            .arg(QLatin1String(DETAILS_BLACK), QLatin1String(COLOR_TEXT_WHITE)));
    row->addWidget(logo);
    row->addSpacing(6);
    auto* heading = plain_label(header, ui_text("AI Notes"), dejavu_font(10, true),
                                color_text(COLOR_ACCENT), color_text(DETAILS_BLACK));
    heading->setObjectName(QStringLiteral("heading"));
    row->addWidget(heading);

    // The groups keep a gap however narrow the window is.
    row->addSpacing(HEADER_GAP);
    // This stretch and the equal one after the clear button share the spare width evenly, which
    // keeps the date midway between the heading and the search field rather than at the window's
    // exact centre.
    row->addStretch(1);
    date_label_ =
        plain_label(header, context_.today().toString(QStringLiteral("yyyy-MM-dd")), dejavu_font(9),
                    color_text(COLOR_TEXT_WHITE), color_text(DETAILS_BLACK));
    date_label_->setObjectName(QStringLiteral("date_label"));
    row->addWidget(date_label_);
    // While a day is picked: the way back to every day's records.
    clear_day_ = new QPushButton(QStringLiteral("✕"), header);
    clear_day_->setObjectName(QStringLiteral("clear_day"));
    clear_day_->setFlat(true);
    clear_day_->setFocusPolicy(Qt::NoFocus);
    clear_day_->setCursor(Qt::PointingHandCursor);
    clear_day_->setFont(dejavu_font(8, true));
    clear_day_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 1px 4px; }"
                       "QPushButton:hover { color: %3; }")
            .arg(QLatin1String(DETAILS_BLACK), QLatin1String(DETAILS_TEXT_MUTED),
                 QLatin1String(COLOR_TEXT_WHITE)));
    create_tooltip(clear_day_, QStringLiteral("Show the records of every day"));
    connect(clear_day_, &QPushButton::clicked, this, &DetailsWindow::clear_date_filter);
    // No day is picked in a new window. The picker's callback in open_calendar shows the button,
    // and clear_date_filter hides it again.
    clear_day_->hide();
    row->addSpacing(2);
    row->addWidget(clear_day_);
    row->addStretch(1);
    row->addSpacing(HEADER_GAP);

    search_field_ = _build_search_field(header);
    row->addWidget(search_field_);
    row->addSpacing(6);

    clock_ = new QLabel(header);
    clock_->setObjectName(QStringLiteral("clock_control"));
    if (!context_.datetime_icon.isNull()) {
        clock_->setPixmap(context_.datetime_icon);
        clock_->setStyleSheet(
            QStringLiteral("QLabel { background: %1; }").arg(QLatin1String(DETAILS_SUNKEN)));
    } else {
        clock_->setTextFormat(Qt::PlainText);
        clock_->setText(QStringLiteral("🕐"));
        clock_->setFont(dejavu_font(12));
        clock_->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: %2; }")
                .arg(QLatin1String(DETAILS_SUNKEN), QLatin1String(COLOR_TEXT_WHITE)));
    }
    clock_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the mouse press is caught in eventFilter; the accessible
    // action below calls open_calendar directly.
    clock_->installEventFilter(this);
    make_accessible(clock_, QAccessible::Button, ui_text("Select Date"),
                    [this] { open_calendar(); });
    create_tooltip(clock_, ui_text("Select Date"));
    // Its own size, not the row's height: the dark box is the icon's.
    row->addWidget(clock_, 0, Qt::AlignVCenter);
    return header;
}

QLineEdit* DetailsWindow::_build_search_field(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("search_field"));
    field->setAccessibleName(ui_text("Search"));
    // Only a click gives it the keyboard: opening or raising the window never does, so that
    // dictation meant for another application cannot land in it.
    field->setFocusPolicy(Qt::ClickFocus);
    field->setPlaceholderText(ui_text("Search"));
    field->setClearButtonEnabled(true);
    field->setFont(consolas_font(8));
    field->setFixedWidth(150);
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 3px; padding: 1px 4px; }"
                       "QLineEdit:focus { border: 1px solid %4; }")
            .arg(QLatin1String(DETAILS_SUNKEN), QLatin1String(DETAILS_TEXT_SOFT),
                 QLatin1String(DETAILS_LINE), QLatin1String(COLOR_ACCENT)));
    QPalette pal = field->palette();
    pal.setColor(QPalette::PlaceholderText, to_qcolor(DETAILS_TEXT_MUTED));
    field->setPalette(pal);
    create_tooltip(field, ui_text("Search the words of this tab"));
    search_timer_.setSingleShot(true);
    search_timer_.setInterval(SEARCH_PAUSE_MS);
    connect(&search_timer_, &QTimer::timeout, this, &DetailsWindow::apply_search);
    // Starting a running timer restarts it: with changes at 0, 200 and 400 ms, the search runs
    // once, at 700 ms. The signal textChanged also covers the clear button and text set from code.
    connect(field, &QLineEdit::textChanged, this, [this] { search_timer_.start(); });
    // Without full-text search in the store there is nothing to type into.
    field->setVisible(context_.store != nullptr && context_.store->search_available());
    return field;
}

// Stopping the timer first means that a direct call does not get followed by a second, pending
// one. Text of blanks alone counts as no search.
void DetailsWindow::apply_search() {
    search_timer_.stop();
    // As typed: a trailing blank ends the last word (it is then no prefix any more).
    const QString text =
        search_field_->text().trimmed().isEmpty() ? QString() : search_field_->text();
    // A change that is undone within the pause, such as a letter typed and deleted again, ends
    // here without a reload.
    if (text == search_text_) return;
    search_text_ = text;
    const std::string words = text.toStdString();
    // Every pane learns the new words, but only the shown one is loaded now. The others catch up
    // when they are selected, since switch_tab loads page 1 each time.
    for (Tab& tab : tabs_) tab.pane->set_search_text(words);
    if (const Tab* shown = _find_tab(selected_tab_)) {
        if (shown->pane == summary_) summary_->show_task_list();  // the results, not the task
        shown->pane->load_page(1);
    }
}

QWidget* DetailsWindow::_build_tab_strip() {
    // Keys and visible labels differ: the tab with the key "action" reads TASK, while "task" reads
    // SUMMARY. Code must compare keys, never labels.
    static const char* const keys[] = {"task", "action", "logs"};
    static const char* const labels[] = {"SUMMARY", "TASK", "SPEECH"};
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("tab_strip"));
    paint_black(strip);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(6, 4, 6, 0);
    row->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        Tab& tab = tabs_[i];
        tab.key = QString::fromLatin1(keys[i]);
        tab.area = new QWidget(strip);
        tab.area->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(tab.area);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        tab.button = new QPushButton(ui_text(labels[i]), tab.area);
        tab.button->setObjectName(QStringLiteral("tab_") + tab.key);
        tab.button->setFlat(true);
        tab.button->setFocusPolicy(Qt::NoFocus);
        tab.button->setCursor(Qt::PointingHandCursor);
        tab.button->setFont(consolas_font(8, true));
        column->addWidget(tab.button);
        tab.underline = new QFrame(tab.area);
        tab.underline->setFixedHeight(2);
        tab.underline->setStyleSheet(
            QStringLiteral("background: %1; border: none;").arg(QLatin1String(COLOR_ACCENT)));
        column->addWidget(tab.underline);
        // The lambda holds its own copy of the key, as the loop's reference to the tab ends with
        // each round.
        const QString key = tab.key;
        connect(tab.button, &QPushButton::clicked, this, [this, key] { switch_tab(key); });
        // Assistive tools press the tab through click(), so they take the same path as the mouse.
        make_accessible(tab.button, QAccessible::PageTab, {},
                        [button = tab.button] { button->click(); });
        _style_tab(tab, false);
        row->addWidget(tab.area, 1);
        row->addSpacing(2);
    }
    return strip;
}

// The area's colour comes from its palette and the button's from its style sheet, so both must
// change together. Hover and pressed repeat the normal colours, which keeps the look tied to the
// selection alone.
void DetailsWindow::_style_tab(Tab& tab, bool selected) {
    const QString background = color_text(selected ? DETAILS_RAISED : DETAILS_BLACK);
    const QString text = color_text(selected ? COLOR_ACCENT : COLOR_TEXT_WHITE);
    QPalette pal = tab.area->palette();
    pal.setColor(QPalette::Window, QColor::fromString(background));
    tab.area->setPalette(pal);
    tab.button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                       " padding: 6px 20px; }"
                       "QPushButton:hover, QPushButton:pressed { background: %1; color: %2; }")
            .arg(background, text));
    // The underline keeps its place while hidden, so the strip does not jump between tabs.
    QSizePolicy policy = tab.underline->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    tab.underline->setSizePolicy(policy);
    tab.underline->setVisible(selected);
}

// An unknown name is still stored as the selected tab: every tab then looks unselected and the old
// pane stays in front. Choosing the tab already shown takes its list back to page 1.
void DetailsWindow::switch_tab(const QString& tab_name) {
    selected_tab_ = tab_name;
    for (Tab& tab : tabs_) _style_tab(tab, tab.key == tab_name);
    if (const Tab* tab = _find_tab(tab_name)) {
        tab->pane->load_page(1);
        content_->setCurrentWidget(tab->pane);
    }
}

void DetailsWindow::load_task_page(int page) {
    summary_->load_task_page(page);
}
void DetailsWindow::load_action_page(int page) {
    actions_->load_action_page(page);
}
void DetailsWindow::load_log_page(int page) {
    records_->load_log_page(page);
}

// Returns null for an unknown key, which callers have to check. The result points into the
// window's own array and is valid as long as the window.
const DetailsWindow::Tab* DetailsWindow::_find_tab(const QString& key) const {
    for (const Tab& tab : tabs_)
        if (tab.key == key) return &tab;
    return nullptr;
}

QPushButton* DetailsWindow::tab_button(const QString& tab_name) const {
    const Tab* tab = _find_tab(tab_name);
    return tab ? tab->button : nullptr;
}

QFrame* DetailsWindow::tab_underline(const QString& tab_name) const {
    const Tab* tab = _find_tab(tab_name);
    return tab ? tab->underline : nullptr;
}

// Each call creates a new picker. It gets the address of the filter and a callback that takes the
// page to load; the callback reads the filter when it runs, so the picker must have written the
// new day before calling it.
DatePicker* DetailsWindow::open_calendar() {
    auto* picker = new DatePicker(
        this, date_label_, &log_date_filter_,
        [this](int page) {
            clear_day_->setVisible(log_date_filter_.has_value());
            records_->load_log_page(page);
        },
        context_.today());
    // A widget may have no screen; a 1920 by 1080 area then stands in for the placement.
    const QSize screen_size = screen() ? screen()->geometry().size() : QSize(1920, 1080);
    // Below the tabs, so that they stay in reach while the picker is open.
    const int tabs_bottom = tabs_[0].area->mapTo(this, QPoint(0, tabs_[0].area->height())).y();
    // geometry() leaves out the window manager's frame, so the position counts from the same
    // corner as the width and the tabs' lower edge.
    picker->move(
        compute_date_picker_position(geometry().topLeft(), width(), tabs_bottom, screen_size));
    picker->show();
    return picker;
}

// The filter is reset before the load, because the records pane works with that same object.
// Today's date is asked for anew, so a window left open past midnight shows the new day.
void DetailsWindow::clear_date_filter() {
    log_date_filter_.reset();
    date_label_->setText(context_.today().toString(QStringLiteral("yyyy-MM-dd")));
    clear_day_->hide();
    records_->load_log_page(1);
}

void DetailsWindow::enforce_position(const QPoint& position) {
    // The position is captured by value because the timers outlive this call. With the window as
    // their context object, calls still pending when it is deleted are dropped.
    const auto apply = [this, position] {
        resize(DETAILS_WIDTH, DETAILS_HEIGHT);
        move(position);
    };
    apply();
    // Window managers may move a new window after it is mapped; take the place back.
    QTimer::singleShot(10, this, apply);
    QTimer::singleShot(50, this, apply);
}

bool DetailsWindow::eventFilter(QObject* watched, QEvent* event) {
    // The event type is tested before the cast; only then is it certain that the event is a
    // QMouseEvent. Other buttons and other events go on to the base class.
    if (watched == clock_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        open_calendar();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DetailsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each event restarts the 100 ms wait, so a drag leads to one on_window_resize after the last
    // movement instead of one per step.
    resize_timer_.start();
}

void DetailsWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    resize_timer_.start();
}

void DetailsWindow::on_window_resize() {
    records_->list_area()->update_scroll_region();
}

DetailsWindow* open_details_screen(const DetailsContext& context, const QRect& main_geometry,
                                   const QSize& screen_size) {
    const QPoint position = compute_details_position(main_geometry, screen_size);
    auto* window = new DetailsWindow(context);
    // Opened from a window that never takes the focus, while dictation may be typing into
    // another application: it takes the keyboard only when the user clicks it (the window
    // manager's click to focus).
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Placed before it is shown, so that it need not appear elsewhere first; enforce_position
    // repeats the move once the window is visible.
    window->move(position);
    // A null receiver means every object of this thread: layout requests already posted are
    // carried out now, so the first showing has a settled layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->show();
    window->enforce_position(position);
    return window;
}

}  // namespace zuxa
