// Construction, the window and its layout, the tabs, dragging and the fonts; the other concerns
// are in the dictoro_gui_*.cpp files named after them.
#include "ui/main/dictoro_gui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "platform/global_hotkeys.h"
#include "shell/build_info.h"
#include "ui/kit/accessible_control.h"
#include "ui/kit/palette.h"
#include "ui/kit/rounded_button.h"
#include "ui/kit/tooltip.h"
#include "ui/kit/ui_text.h"
#include "ui/main/click_label.h"
#include "ui/main/image_surface.h"
#include "ui/main/link_label.h"
#include "ui/main/log_port.h"
#include "ui/main/main_window_helpers.h"
#include "ui/main/window_images.h"
#include "ui/main/window_placement.h"

namespace zuxa {

using main_window::ClickLabel;
using main_window::dejavu;
using main_window::ImageSurface;
using main_window::LinkLabel;
using main_window::LOG_PANEL_IMAGE;
using main_window::place_centre;
using main_window::place_left_middle;
using main_window::place_right_middle;
using main_window::plain_label;
using main_window::q;
using main_window::rounded_image;
using main_window::set_background;
using main_window::set_text_color;
using main_window::STAT_CARD_IMAGE;
using main_window::STATUS_CARD_IMAGE;

const QFont& DictoroGUI::FONT_MAIN() {
    static const QFont font = dejavu(10);
    return font;
}
const QFont& DictoroGUI::FONT_BOLD() {
    static const QFont font = dejavu(10, true);
    return font;
}
const QFont& DictoroGUI::FONT_HEADER() {
    static const QFont font = dejavu(14, true);
    return font;
}
const QFont& DictoroGUI::FONT_LABEL() {
    static const QFont font = dejavu(9, true);
    return font;
}

DictoroGUI::DictoroGUI(SessionControl& session, const Settings& settings, MainWindowDeps deps)
    : QWidget(nullptr),
      session_(session),
      settings_(settings),
      deps_(std::move(deps)),
      port_(std::make_shared<LogPort>(this)),
      version_(QStringLiteral(BUILD_VERSION)) {
    port_->display_ = [this](const QStringList& lines) { _display_messages(lines); };
    // Rendered and decoded meanwhile; a no-op for what start-up asked for already.
    prefetch_images(deps_.icons_dir);

    // The root window: borderless, on top, fixed size, never focused.
    setWindowTitle(q("Dictoro"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(WIDTH, HEIGHT);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(initial_position(size(), screen->geometry(), screen->availableGeometry()));
    set_background(this, q(COLOR_BG));
    close_handler_ = [this] { minimize_to_tray(); };

    // The icons, then the widgets.
    load_icons();
    set_window_icon();
    logo_image_.reset();  // only the two icons above need the decoded logo
    create_widgets();
    // Cancellations and reconnections arrive on the speech callback thread.
    QPointer<DictoroGUI> self(this);
    session_.set_cancel_handler([self](const std::string& remedy) {
        QMetaObject::invokeMethod(
            qApp,
            [self, remedy] {
                if (self) self->_show_canceled(remedy);
            },
            Qt::QueuedConnection);
    });
    session_.set_reconnect_handler([self](bool retrying) {
        QMetaObject::invokeMethod(
            qApp,
            [self, retrying] {
                if (self) self->_show_reconnecting(retrying);
            },
            Qt::QueuedConnection);
    });
    session_.set_record_handler([self](bool) {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self) self->_show_record_state();
            },
            Qt::QueuedConnection);
    });

    // Dragging, the tray and the hotkeys, then the AI processor and its scheduled processing:
    // its key may still be on its way from the keychain, and the rest of the window does not
    // wait for it.
    add_window_drag();
    setup_system_tray();
    if (!session_.on_record()) {
        _show_record_state();
        log_message("Off the record (set in the settings): utterances are typed but not stored");
    }
    setup_shortcuts();
    _create_ai_processor();
    start_ai_processing();
}

DictoroGUI::~DictoroGUI() {
    session_.set_cancel_handler({});
    session_.set_reconnect_handler({});
    session_.set_record_handler({});
    qApp->removeEventFilter(this);
    port_->detach();
    if (catch_up_thread_.joinable()) {
        // The thread holds its own references; it reports only to the file log from now on.
        if (catch_up_done_ && *catch_up_done_)
            catch_up_thread_.join();
        else
            catch_up_thread_.detach();
    }
    if (tray_icon_) tray_icon_->hide();
}

void DictoroGUI::create_widgets() {
    // Main frame above the footer: margins 8 left and right, 10 above, 16 below.
    auto* frame = new QWidget(this);
    frame->setGeometry(8, 10, 384, HEIGHT - 36 - 10 - 16);
    set_background(frame, q(COLOR_BG));

    // Header.
    auto* header = new QWidget(frame);
    header->setGeometry(0, 0, 384, 36);
    set_background(header, q(COLOR_BG));
    auto* handle = plain_label(header, q("\u22ee"), dejavu(14), q(COLOR_TEXT_WHITE), q(COLOR_BG));
    handle->setCursor(Qt::SizeAllCursor);
    handle->setObjectName(q("move_handle"));
    handle->setAccessibleName(ui_text("Move window"));
    // The handle sits partly left of the frame, as far as the window edge allows.
    handle->setParent(this);
    handle->adjustSize();
    place_left_middle(handle, QPoint(8 - 6, 10 + 18));
    handle->move(std::max(0, handle->x()), handle->y());
    auto* brand = plain_label(header, q("ZUXA"), FONT_HEADER(), q(COLOR_ACCENT), q(COLOR_BG));
    place_left_middle(brand, QPoint(22, 18));
    auto* version =
        plain_label(header, q("v") + version_, dejavu(8), q(COLOR_TEXT_GREY), q(COLOR_BG));
    place_left_middle(version, QPoint(82, 20));

    toggle_button_ = new RoundedButton(
        header, 80, 32, 16, q(COLOR_ACCENT), q("black"), ui_text("Start"),
        [this] { toggle_listening(); }, dejavu(11, true));
    place_centre(toggle_button_, QPoint(192, 18));
    close_button_ = new RoundedButton(
        header, 30, 30, 8, q(COLOR_RED), q("white"), q("\u2715"), [this] { quit_app(); },
        dejavu(10, true));
    close_button_->setAccessibleName(ui_text("Quit"));
    place_right_middle(close_button_, QPoint(384, 18));
    minimize_glyph_ = new ClickLabel(header, [this] { minimize_to_tray(); });
    minimize_glyph_->setText(q("\u2014"));
    minimize_glyph_->setAccessibleName(ui_text("Minimize to tray"));
    minimize_glyph_->setFont(dejavu(12, true));
    set_background(minimize_glyph_, q(COLOR_BG));
    set_text_color(minimize_glyph_, q(COLOR_TEXT_GREY));
    minimize_glyph_->adjustSize();
    place_right_middle(minimize_glyph_, QPoint(384 - 38, 18));
    handle->raise();

    // Status card.
    int y = 36 + 20;
    auto* card =
        new ImageSurface(frame, rounded_image(STATUS_CARD_IMAGE), q(COLOR_BG), q(COLOR_CARD));
    card->move(0, y);
    card->setObjectName(q("status_card"));
    auto* status_title = plain_label(card, ui_text("Interaction Status"), FONT_LABEL(),
                                     q(COLOR_TEXT_WHITE), q(COLOR_CARD));
    status_title->move(20, 18);
    status_pill_ = new RoundedButton(card, 120, 22, 11, q("#222222"), q("#666666"),
                                     ui_text("Ready"), {}, dejavu(8, true));
    status_pill_->move(244, 18);
    writing_mode_btn_ = new RoundedButton(
        card, 344, 36, 18, q(COLOR_ACCENT), q("black"), ui_text("Writing Mode"),
        [this] { toggle_writing_mode(); }, FONT_LABEL());
    writing_mode_btn_->move(20, 50);
    y += 100 + 12;

    // Notes row.
    notes_btn_ = new RoundedButton(
        frame, 344, 36, 18, q(COLOR_TEXT_WHITE), q("black"), ui_text("Open AI Notes"),
        [this] {
            if (deps_.open_details_screen) deps_.open_details_screen();
        },
        FONT_LABEL());
    notes_btn_->move(20, y);
    y += 36 + 16;

    // Tab strip.
    tab_strip_ = new QWidget(frame);
    tab_strip_->setGeometry(0, y, 384, 24);
    set_background(tab_strip_, q(COLOR_BG));
    logs_tab_ = new ClickLabel(tab_strip_, [this] { switch_tab(q("logs")); });
    logs_tab_->setText(ui_text("Logs"));
    usage_tab_ = new ClickLabel(tab_strip_, [this] { switch_tab(q("usage")); });
    usage_tab_->setText(ui_text("Usage"));
    for (QLabel* tab : {logs_tab_, usage_tab_}) set_background(tab, q(COLOR_BG));
    make_accessible(logs_tab_, QAccessible::PageTab, {}, [this] { switch_tab(q("logs")); });
    make_accessible(usage_tab_, QAccessible::PageTab, {}, [this] { switch_tab(q("usage")); });
    tab_underline_ = new QWidget(tab_strip_);
    set_background(tab_underline_, q(COLOR_ACCENT));
    tab_underline_->setGeometry(0, 19, 0, 3);
    y += 24 + 12;

    // Log panel.
    log_panel_ = new ImageSurface(frame, rounded_image(LOG_PANEL_IMAGE), q(COLOR_BG), q("#161616"));
    log_panel_->move(0, y);
    // A rich-text view, because the plain one ignores block margins: every line keeps 2 pixels
    // above and below. Text is only ever inserted as plain text.
    log_area_ = new QTextEdit(log_panel_);
    log_area_->setGeometry(18, 18, 348, 144);
    log_area_->setReadOnly(true);
    log_area_->setAcceptRichText(false);
    log_area_->setUndoRedoEnabled(false);
    log_area_->setFrameStyle(QFrame::NoFrame);
    log_area_->setLineWrapMode(QTextEdit::WidgetWidth);
    log_area_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_area_->setFont(QFont(q("DejaVu Sans Mono"), 9));
    log_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_area_->setTextInteractionFlags(Qt::NoTextInteraction);
    log_area_->setStyleSheet(q("QTextEdit { background: #161616; color: #999999; border: none; }"));
    _apply_line_spacing();
    // As many whole lines as the 144-pixel text area holds, so that none is ever cut at its
    // edges. The layout puts a line's spacing below its text: the area begins LOG_LINE_SPACING
    // below the text area's top, and its last line's text ends as far above the bottom.
    log_line_pitch_ = _measure_line_pitch();
    const int whole_lines = std::max(1, 144 / log_line_pitch_);
    log_area_->setGeometry(18, 18 + LOG_LINE_SPACING, 348, whole_lines * log_line_pitch_);
    // The panel follows its end unless scrolled away from it, also when its layout is only
    // made later (the window shown for the first time, or again from the tray).
    QScrollBar* bar = log_area_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { log_follows_end_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (log_follows_end_) bar->setValue(maximum);
    });

    // Stats row (shown on "usage").
    stats_row_ = new QWidget(frame);
    stats_row_->setGeometry(0, y, 384, 70 + 16);
    set_background(stats_row_, q(COLOR_BG));
    struct Stat {
        const char* title;
        const char* key;
    };
    int column = 0;
    for (Stat stat :
         {Stat{"WORDS", "words"}, Stat{"CHARGES", "api calls"}, Stat{"NOTES", "notes"}}) {
        auto* stat_card = new ImageSurface(stats_row_, rounded_image(STAT_CARD_IMAGE), q(COLOR_BG),
                                           q(COLOR_CARD));
        // Each container: an equal share of the row less 8 pixels on its right; the card is
        // centred in it.
        constexpr int SHARE = (384 - 3 * 8) / 3;
        stat_card->move(column * (SHARE + 8) + (SHARE - 116) / 2, 0);
        auto* value =
            plain_label(stat_card, q("0"), dejavu(16, true), q(COLOR_TEXT_WHITE), q(COLOR_CARD));
        value->setAlignment(Qt::AlignCenter);
        // As wide as the text, so the label's square background keeps off the card's corners.
        place_centre(value, QPoint(58, 18));
        auto* title = plain_label(stat_card, ui_text(stat.title), dejavu(8, true),
                                  q(COLOR_TEXT_GREY), q(COLOR_CARD));
        place_centre(title, QPoint(58, 48));
        usage_labels_[q(stat.key)] = value;
        ++column;
    }
    stats_row_->hide();

    // Footer.
    footer_ = new QWidget(this);
    footer_->setGeometry(0, HEIGHT - 36, WIDTH, 36);
    set_background(footer_, q("#1a1a1a"));
    struct Chip {
        const char* text;
        const char* name;  // what a screen reader says
        const std::string* address;
        const char* fallback;
    };
    int x = 10;
    for (Chip chip :
         {Chip{"in", "LinkedIn", &settings_.link_linkedin, "https://www.linkedin.com/"},
          Chip{"W", "WhatsApp", &settings_.link_whatsapp, "https://www.whatsapp.com/"},
          Chip{"f", "Facebook", &settings_.link_facebook, "https://www.facebook.com/"},
          Chip{"IG", "Instagram", &settings_.link_instagram, "https://www.instagram.com/"}}) {
        const std::string address = *chip.address;
        const char* fallback = chip.fallback;
        auto* label = new LinkLabel(footer_, q(chip.text), q("#2a2a2a"), q("#666666"), q("#3a3a3a"),
                                    q(COLOR_ACCENT),
                                    [this, address, fallback] { _open_link(address, fallback); });
        label->setFont(dejavu(8, true));
        label->setAlignment(Qt::AlignCenter);
        label->setContentsMargins(2, 1, 2, 1);
        // Three characters wide and one line high inside 2 by 1 pixels of inner space, with 3
        // pixels around each chip; the row sits in the middle of the footer's band.
        const QFontMetrics metrics = label->fontMetrics();
        label->setFixedSize(metrics.horizontalAdvance(q("0")) * 3 + 4, metrics.height() + 2);
        label->move(x + 3, 18 - label->height() / 2);
        label->setObjectName(q("chip_") + q(chip.text));
        label->setAccessibleName(q(chip.name));
        x += label->width() + 6;
    }
    const std::string maker = settings_.link_maker;
    auto* credit =
        new LinkLabel(footer_, q("Powered by Tenvik"), q("#1a1a1a"), q("#666666"), q("#1a1a1a"),
                      q(COLOR_ACCENT), [this, maker] { _open_link(maker, nullptr); });
    credit->setFont(dejavu(8));
    credit->adjustSize();
    credit->setObjectName(q("credit"));
    place_right_middle(credit, QPoint(WIDTH - 12, 18));

    // No widget of this window takes the keyboard focus.
    for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);

    switch_tab(q("logs"));
    // Once laid out, switch again so the underline finds its place, and keep it on top.
    QTimer::singleShot(100, this, [this] {
        switch_tab(current_tab_);
        tab_underline_->raise();
    });
}

void DictoroGUI::switch_tab(const QString& tab) {
    current_tab_ = tab;
    const bool logs = tab == q("logs");
    log_panel_->setVisible(logs);
    stats_row_->setVisible(!logs);
    QLabel* active = logs ? logs_tab_ : usage_tab_;
    QLabel* inactive = logs ? usage_tab_ : logs_tab_;
    active->setFont(FONT_BOLD());
    set_text_color(active, q(COLOR_ACCENT));
    inactive->setFont(FONT_MAIN());
    set_text_color(inactive, q(COLOR_TEXT_GREY));
    // Lay the strip out: "Logs" 20 from the left, "Usage" 16 after it.
    logs_tab_->adjustSize();
    usage_tab_->adjustSize();
    logs_tab_->move(20, 0);
    usage_tab_->move(logs_tab_->x() + logs_tab_->width() + 16, 0);
    if (active->width() > 1) {
        tab_underline_->setGeometry(active->x(), logs ? 19 : 20, active->width(), 3);
        tab_underline_->raise();
    }
}

void DictoroGUI::_open_link(const std::string& address, const char* fallback) {
    QString text = q(address.empty() && fallback ? std::string(fallback) : address);
    const QUrl url(text, QUrl::StrictMode);
    // Only web addresses: a settings value must not start another kind of program.
    if (!url.isValid() || (url.scheme() != q("https") && url.scheme() != q("http"))) {
        if (!text.isEmpty())
            std::cout << "Warning: not a web address: " << text.toStdString() << std::endl;
        return;
    }
    if (deps_.open_url)
        deps_.open_url(url);
    else
        QDesktopServices::openUrl(url);
}

void DictoroGUI::add_window_drag() {
    qApp->installEventFilter(this);
}

bool DictoroGUI::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Wheel && log_area_ && watched == log_area_->viewport()) {
        _scroll_log(*static_cast<QWheelEvent*>(event));
        return true;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        // Ignored presses travel up to the parents; the global position makes that harmless.
        if (!drag_origin_) {
            drag_origin_ = global;
            drag_window_origin_ = pos();
        }
    } else if (type == QEvent::MouseMove && drag_origin_ && (mouse->buttons() & Qt::LeftButton)) {
        const QPoint target = drag_window_origin_ + (global - *drag_origin_);
        if (target != pos()) move(target);
    } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        drag_origin_.reset();
    }
    return false;
}

void DictoroGUI::create_tooltip(QWidget* widget, const QString& text) {
    zuxa::create_tooltip(widget, text);
}

}  // namespace zuxa
