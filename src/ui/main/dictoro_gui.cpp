#include "ui/main/dictoro_gui.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/file_logger.h"
#include "platform/global_hotkeys.h"
#include "ui/main/graphics_helper.h"
#include "ui/main/lanczos.h"
#include "ui/main/palette.h"
#include "ui/main/rounded_button.h"
#include "ui/main/tooltip.h"
#include "ui/main/usage_block.h"
#include "ui/main/window_placement.h"

namespace zuxa {

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QFont dejavu(int points, bool bold = false) {
    QFont font(q("DejaVu Sans"), points, bold ? QFont::Bold : QFont::Normal);
    return font;
}

void set_background(QWidget* widget, const QString& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor::fromString(color));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

void set_text_color(QWidget* widget, const QString& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, QColor::fromString(color));
    pal.setColor(QPalette::Text, QColor::fromString(color));
    widget->setPalette(pal);
}

QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const QString& fg,
                    const QString& bg) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    set_background(label, bg);
    set_text_color(label, fg);
    label->adjustSize();
    return label;
}

// Places `widget` so that its left-middle (or right-middle) point lies at `point`.
void place_left_middle(QWidget* widget, QPoint point) {
    widget->move(point.x(), point.y() - widget->height() / 2);
}
void place_right_middle(QWidget* widget, QPoint point) {
    widget->move(point.x() - widget->width(), point.y() - widget->height() / 2);
}
void place_centre(QWidget* widget, QPoint point) {
    widget->move(point.x() - widget->width() / 2, point.y() - widget->height() / 2);
}

// A surface that shows a rounded image over a plain background; its own palette colour is the
// image's fill, so rounded buttons placed on it take the card colour behind their corners.
class ImageSurface : public QWidget {
  public:
    ImageSurface(QWidget* parent, const QPixmap& image, const QString& outside,
                 const QString& inside)
        : QWidget(parent), image_(image), outside_(QColor::fromString(outside)) {
        setFixedSize(image.size());
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor::fromString(inside));
        setPalette(pal);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), outside_);
        painter.drawPixmap(0, 0, image_);
    }

  private:
    QPixmap image_;
    QColor outside_;
};

// A flat text label that reacts to the pointer and to a left click.
class LinkLabel : public QLabel {
  public:
    LinkLabel(QWidget* parent, const QString& text, QString bg, QString fg, QString hover_bg,
              QString hover_fg, std::function<void()> action)
        : QLabel(parent),
          bg_(std::move(bg)),
          fg_(std::move(fg)),
          hover_bg_(std::move(hover_bg)),
          hover_fg_(std::move(hover_fg)),
          action_(std::move(action)) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        _paint(false);
    }
    bool hovered() const { return hovered_; }

  protected:
    void enterEvent(QEnterEvent* event) override {
        _paint(true);
        QLabel::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        _paint(false);
        QLabel::leaveEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->ignore();
        if (event->button() == Qt::LeftButton && action_) action_();
    }

  private:
    void _paint(bool hover) {
        hovered_ = hover;
        set_background(this, hover ? hover_bg_ : bg_);
        set_text_color(this, hover ? hover_fg_ : fg_);
    }
    QString bg_, fg_, hover_bg_, hover_fg_;
    std::function<void()> action_;
    bool hovered_ = false;
};

// A label that runs an action on a left press (tabs, the minimise glyph).
class ClickLabel : public QLabel {
  public:
    ClickLabel(QWidget* parent, std::function<void()> action)
        : QLabel(parent), action_(std::move(action)) {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->ignore();
        if (event->button() == Qt::LeftButton && action_) action_();
    }

  private:
    std::function<void()> action_;
};

// The rounded images the window shows from the start.
struct RoundedShape {
    int width, height, radius;
    const char* color;
};
constexpr RoundedShape STATUS_CARD_IMAGE{384, 100, 16, COLOR_CARD};
constexpr RoundedShape LOG_PANEL_IMAGE{384, DictoroGUI::LOG_PANEL_HEIGHT, 16, "#161616"};
constexpr RoundedShape STAT_CARD_IMAGE{116, 70, 14, COLOR_CARD};
// The faces of the toggle, the status pill, the writing-mode and the notes buttons.
constexpr RoundedShape BUTTON_IMAGES[] = {{80, 32, 16, COLOR_ACCENT},
                                          {120, 22, 11, "#222222"},
                                          {344, 36, 18, COLOR_ACCENT},
                                          {344, 36, 18, COLOR_TEXT_WHITE}};

struct DecodedImage {
    QImage image;
    QString error;
};

DecodedImage decode_image(const QString& path) {
    QImageReader reader(path);
    DecodedImage decoded{reader.read(), QString()};
    if (decoded.image.isNull()) decoded.error = reader.errorString();
    return decoded;
}

// Decodes begun by prefetch_images, taken over by the window that asks for the same file.
std::map<QString, std::future<DecodedImage>>& pending_decodes() {
    static std::map<QString, std::future<DecodedImage>> decodes;
    return decodes;
}

QString logo_path(const std::filesystem::path& icons_dir) {
    return QString::fromStdString(icons_dir.string()) + q("/logo.png");
}

const QPixmap& rounded_image(const RoundedShape& shape) {
    return GraphicsHelper::create_rounded_rect_image(shape.width, shape.height, shape.radius,
                                                     q(shape.color));
}

}  // namespace

void DictoroGUI::prefetch_images(const std::filesystem::path& icons_dir) {
    const QString logo = logo_path(icons_dir);
    if (!pending_decodes().count(logo) && QFileInfo::exists(logo)) {
        try {
            pending_decodes().emplace(logo, std::async(std::launch::async, decode_image, logo));
        } catch (const std::system_error&) {
            // No thread to spare: the window decodes it itself.
        }
    }
    for (const RoundedShape& shape : {LOG_PANEL_IMAGE, STATUS_CARD_IMAGE, STAT_CARD_IMAGE})
        GraphicsHelper::prefetch(shape.width, shape.height, shape.radius, q(shape.color));
    for (const RoundedShape& shape : BUTTON_IMAGES)
        GraphicsHelper::prefetch(shape.width, shape.height, shape.radius, q(shape.color));
}

void DictoroGUI::finish_prefetches() {
    pending_decodes().clear();  // a future from std::async waits for its thread
    GraphicsHelper::finish_prefetches();
}

// Shared between the window and every thread that reports to it. Lines from other threads wait
// in one queue that the window thread drains in slices, so a flood of lines neither blocks the
// callers nor starves the window's own events; the queue keeps the call order.
class LogPort : public std::enable_shared_from_this<LogPort> {
  public:
    explicit LogPort(DictoroGUI* window) : window_(window) {}

    void log(const std::string& message) {
        // The file-log line first, on the calling thread.
        zuxa::log(message, "INFO");
        std::unique_lock lock(mutex_);
        if (!window_) return;
        if (QThread::currentThread() == window_->thread()) {
            lock.unlock();
            display_(QString::fromStdString(message), true);
            return;
        }
        pending_.push_back(message);
        if (drain_posted_) return;
        drain_posted_ = true;
        _post_drain();
    }
    void detach() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
        pending_.clear();
    }
    std::function<void(const QString&, bool)> display_;

  private:
    static constexpr std::size_t SLICE_LINES = 256;
    static constexpr auto SLICE_TIME = std::chrono::milliseconds(8);

    // Called with mutex_ held.
    void _post_drain() {
        QMetaObject::invokeMethod(
            window_, [port = shared_from_this()] { port->_drain(); }, Qt::QueuedConnection);
    }
    void _drain() {
        const auto deadline = std::chrono::steady_clock::now() + SLICE_TIME;
        std::vector<std::string> batch;
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (!window_) return;
                if (pending_.empty()) {
                    drain_posted_ = false;
                    return;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    _post_drain();  // let the window's other events run first
                    return;
                }
                const std::size_t n = std::min(SLICE_LINES, pending_.size());
                batch.assign(std::make_move_iterator(pending_.begin()),
                             std::make_move_iterator(pending_.begin() + static_cast<long>(n)));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
            }
            for (std::size_t i = 0; i < batch.size(); ++i)
                display_(QString::fromStdString(batch[i]), i + 1 == batch.size());
        }
    }

    std::mutex mutex_;
    DictoroGUI* window_;
    std::deque<std::string> pending_;
    bool drain_posted_ = false;
};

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
      port_(std::make_shared<LogPort>(this)) {
    port_->display_ = [this](const QString& text, bool scroll) { _display_message(text, scroll); };
    // Rendered and decoded meanwhile; a no-op for what start-up asked for already.
    prefetch_images(deps_.icons_dir);

    // 1. The root window: borderless, on top, fixed size, never focused.
    setWindowTitle(q("Dictoro"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(WIDTH, HEIGHT);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screen_size = screen ? screen->geometry().size() : QSize(WIDTH, HEIGHT);
    move(initial_position(size(), screen_size));
    set_background(this, q(COLOR_BG));
    close_handler_ = [this] { minimize_to_tray(); };

    // 3. Icons, 4. widgets.
    load_icons();
    set_window_icon();
    logo_image_.reset();
    create_widgets();

    // 5. The AI processor.
    _create_ai_processor();

    // 6. Dragging; 7.-9. tray, hotkeys, scheduled processing.
    add_window_drag();
    setup_system_tray();
    setup_shortcuts();
    start_ai_processing();
}

DictoroGUI::~DictoroGUI() {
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

std::function<void(const std::string&)> DictoroGUI::log_function() const {
    return [port = port_](const std::string& message) { port->log(message); };
}

void DictoroGUI::log_message(const std::string& message) {
    port_->log(message);
}

void DictoroGUI::_display_message(const QString& message, bool scroll) {
    log_area_->appendPlainText(message);
    if (scroll) {
        QScrollBar* bar = log_area_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    if (const auto block = UsageBlock::parse(message.toStdString())) {
        const auto set_value = [](QLabel* label, const std::string& value) {
            label->setText(q(value));
            label->adjustSize();
            place_centre(label, QPoint(58, 18));
        };
        if (block->words_typed) set_value(usage_labels_.at(q("words")), *block->words_typed);
        if (block->api_calls) set_value(usage_labels_.at(q("api calls")), *block->api_calls);
    }
}

void DictoroGUI::load_icons() {
    const QString dir = QString::fromStdString(deps_.icons_dir.string());
    QDir().mkpath(dir);

    icon_images_[q("details")] = std::nullopt;
    try {
        const QString logo = logo_path(deps_.icons_dir);
        if (QFileInfo::exists(logo)) {
            const QImage& image = _logo_image(logo);
            if (image.isNull()) throw std::runtime_error(logo_error_.toStdString());
            icon_images_[q("details")] = QPixmap::fromImage(lanczos_resize(image, 18, 18));
        }
    } catch (const std::exception& error) {
        std::cout << "Error loading details icon: " << error.what() << std::endl;
    }

    icon_images_[q("datetime")] = std::nullopt;
    try {
        QImage clock(18, 18, QImage::Format_ARGB32_Premultiplied);
        clock.fill(Qt::transparent);
        QPainter painter(&clock);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(3, 3, 12, 12));
        painter.drawLine(QPointF(9, 9), QPointF(9, 6));
        painter.drawLine(QPointF(9, 9), QPointF(12, 9));
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(8, 8, 2, 2));
        painter.end();
        icon_images_[q("datetime")] = QPixmap::fromImage(clock);
    } catch (const std::exception& error) {
        std::cout << "Error creating date/time icon: " << error.what() << std::endl;
    }
}

// The details icon and the window icon come from the same file: decode it once.
const QImage& DictoroGUI::_logo_image(const QString& path) {
    if (!logo_image_ || logo_path_ != path) {
        DecodedImage decoded;
        if (auto it = pending_decodes().find(path); it != pending_decodes().end()) {
            decoded = it->second.get();
            pending_decodes().erase(it);
        } else {
            decoded = decode_image(path);
        }
        logo_image_ = std::move(decoded.image);
        logo_error_ = std::move(decoded.error);
        logo_path_ = path;
    }
    return *logo_image_;
}

void DictoroGUI::set_window_icon() {
    const QString logo = logo_path(deps_.icons_dir);
    if (!QFileInfo::exists(logo)) return;
    try {
        const QImage& image = _logo_image(logo);
        if (image.isNull()) {
            std::cout << "Warning: Could not set window icon: " << logo_error_.toStdString()
                      << std::endl;
            return;
        }
        window_icon_ = QPixmap::fromImage(image);
        const QIcon icon(*window_icon_);
        setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    } catch (const std::exception& error) {
        std::cout << "Warning: Error setting window icon: " << error.what() << std::endl;
    }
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
        header, 80, 32, 16, q(COLOR_ACCENT), q("black"), q("Start"), [this] { toggle_listening(); },
        dejavu(11, true));
    place_centre(toggle_button_, QPoint(192, 18));
    close_button_ = new RoundedButton(
        header, 30, 30, 8, q(COLOR_RED), q("white"), q("\u2715"), [this] { quit_app(); },
        dejavu(10, true));
    place_right_middle(close_button_, QPoint(384, 18));
    minimize_glyph_ = new ClickLabel(header, [this] { minimize_to_tray(); });
    minimize_glyph_->setText(q("\u2014"));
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
    auto* status_title = plain_label(card, q("Interaction Status"), FONT_LABEL(),
                                     q(COLOR_TEXT_WHITE), q(COLOR_CARD));
    status_title->move(20, 18);
    status_pill_ = new RoundedButton(card, 120, 22, 11, q("#222222"), q("#666666"), q("Ready"), {},
                                     dejavu(8, true));
    status_pill_->move(244, 18);
    writing_mode_btn_ = new RoundedButton(
        card, 344, 36, 18, q(COLOR_ACCENT), q("black"), q("Writing Mode"),
        [this] { toggle_writing_mode(); }, FONT_LABEL());
    writing_mode_btn_->move(20, 50);
    y += 100 + 12;

    // Notes row.
    notes_btn_ = new RoundedButton(
        frame, 344, 36, 18, q(COLOR_TEXT_WHITE), q("black"), q("Open AI Notes"),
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
    logs_tab_->setText(q("Logs"));
    usage_tab_ = new ClickLabel(tab_strip_, [this] { switch_tab(q("usage")); });
    usage_tab_->setText(q("Usage"));
    for (QLabel* tab : {logs_tab_, usage_tab_}) set_background(tab, q(COLOR_BG));
    tab_underline_ = new QWidget(tab_strip_);
    set_background(tab_underline_, q(COLOR_ACCENT));
    tab_underline_->setGeometry(0, 19, 0, 3);
    y += 24 + 12;

    // Log panel.
    log_panel_ = new ImageSurface(frame, rounded_image(LOG_PANEL_IMAGE), q(COLOR_BG), q("#161616"));
    log_panel_->move(0, y);
    log_area_ = new QPlainTextEdit(log_panel_);
    log_area_->setGeometry(18, 18, 348, 144);
    log_area_->setReadOnly(true);
    log_area_->setFrameStyle(QFrame::NoFrame);
    log_area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_area_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_area_->setMaximumBlockCount(0);
    log_area_->setFont(QFont(q("DejaVu Sans Mono"), 9));
    log_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_area_->setTextInteractionFlags(Qt::NoTextInteraction);
    log_area_->setStyleSheet(
        q("QPlainTextEdit { background: #161616; color: #999999; border: none; }"));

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
        stat_card->move(column * 128, 0);
        auto* value =
            plain_label(stat_card, q("0"), dejavu(16, true), q(COLOR_TEXT_WHITE), q(COLOR_CARD));
        value->setAlignment(Qt::AlignCenter);
        // As wide as the text, so the label's square background keeps off the card's corners.
        place_centre(value, QPoint(58, 18));
        auto* title = plain_label(stat_card, q(stat.title), dejavu(8, true), q(COLOR_TEXT_GREY),
                                  q(COLOR_CARD));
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
        const std::string* address;
        const char* fallback;
    };
    int x = 10;
    for (Chip chip : {Chip{"in", &settings_.link_linkedin, "https://www.linkedin.com/"},
                      Chip{"W", &settings_.link_whatsapp, "https://www.whatsapp.com/"},
                      Chip{"f", &settings_.link_facebook, "https://www.facebook.com/"},
                      Chip{"IG", &settings_.link_instagram, "https://www.instagram.com/"}}) {
        const std::string address = *chip.address;
        const char* fallback = chip.fallback;
        auto* label = new LinkLabel(footer_, q(chip.text), q("#2a2a2a"), q("#666666"), q("#3a3a3a"),
                                    q(COLOR_ACCENT),
                                    [this, address, fallback] { _open_link(address, fallback); });
        label->setFont(dejavu(8, true));
        label->setAlignment(Qt::AlignCenter);
        label->setContentsMargins(2, 1, 2, 1);
        const int chars = label->fontMetrics().horizontalAdvance(q("0")) * 3;
        label->setFixedSize(chars + 4, 24);
        label->move(x + 3, 6);
        label->setObjectName(q("chip_") + q(chip.text));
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

void DictoroGUI::toggle_listening() {
    if (!session_.running()) {
        log_area_->clear();
        toggle_button_->config({{q("text"), q("Stop")}, {q("bg"), q(COLOR_RED)}});
        status_pill_->config({{q("text"), q("Active Listening")},
                              {q("bg"), q("#1a3a2a")},
                              {q("fg"), q(COLOR_ACCENT)}});
        try {
            session_.start();
        } catch (const std::exception& error) {
            log_message(std::string("Error starting recognition: ") + error.what());
            toggle_button_->config({{q("text"), q("Start")}, {q("bg"), q(COLOR_ACCENT)}});
            status_pill_->config(
                {{q("text"), q("Error")}, {q("bg"), q(COLOR_RED)}, {q("fg"), q("white")}});
        }
    } else {
        session_.stop();
        toggle_button_->config({{q("text"), q("Start")}, {q("bg"), q(COLOR_ACCENT)}});
        status_pill_->config(
            {{q("text"), q("Ready")}, {q("bg"), q("#222222")}, {q("fg"), q("#666666")}});
    }
}

void DictoroGUI::toggle_writing_mode() {
    const bool enabled = !session_.writing_enabled();
    session_.set_writing_enabled(enabled);
    if (enabled) {
        writing_mode_btn_->config({{q("text"), q("Disable writing mode")}});
        log_message("Writing mode enabled");
    } else {
        writing_mode_btn_->config({{q("text"), q("Enable writing mode")}});
        log_message("Writing mode disabled");
    }
}

void DictoroGUI::_create_ai_processor() {
    if (!deps_.create_ai) {
        log_message("AI processing not available (check API for API_KEY)");
        return;
    }
    try {
        ai_processor_ = deps_.create_ai(session_.database(), log_function());
    } catch (const std::exception& error) {
        ai_processor_.reset();
        std::cout << "Warning: Could not initialize AI processor: " << error.what() << std::endl;
        return;
    }
    if (ai_processor_ && ai_processor_->is_available())
        log_message("AI processing enabled");
    else
        log_message("AI processing not available (check API for API_KEY)");
}

bool DictoroGUI::ai_available() const {
    return ai_processor_ && ai_processor_->is_available();
}

void DictoroGUI::create_tooltip(QWidget* widget, const QString& text) {
    zuxa::create_tooltip(widget, text);
}

// ---- Tray, hotkeys and lifecycle ----

void DictoroGUI::_post(std::function<void()> action) {
    QPointer<DictoroGUI> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, action = std::move(action)] {
            if (self) action();
        },
        Qt::QueuedConnection);
}

bool DictoroGUI::_tray_available() const {
    return deps_.tray_available ? deps_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

QPixmap DictoroGUI::create_tray_icon() const {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromString(q("#2c3e50")));
    painter.drawEllipse(QRectF(0, 0, 64, 64));
    painter.end();
    return QPixmap::fromImage(image);
}

void DictoroGUI::setup_system_tray() {
    tray_menu_ = std::make_unique<QMenu>();
    tray_menu_->setObjectName(q("dictoro"));
    struct Entry {
        const char* name;
        void (DictoroGUI::*action)();
    };
    for (Entry entry : {Entry{"Restore Window (Ctrl+Alt+M)", &DictoroGUI::show_window},
                        Entry{"Start/Stop (Ctrl+Alt+S)", &DictoroGUI::toggle_listening},
                        Entry{"Clear Log", &DictoroGUI::clear_log},
                        Entry{"Exit (Ctrl+Alt+X)", &DictoroGUI::quit_app}}) {
        QAction* action = tray_menu_->addAction(q(entry.name));
        const auto member = entry.action;
        // Carried out on the window thread after the menu has closed.
        connect(action, &QAction::triggered, this,
                [this, member] { _post([this, member] { (this->*member)(); }); });
    }
    tray_icon_ = new QSystemTrayIcon(QIcon(create_tray_icon()), this);
    tray_icon_->setObjectName(q("dictoro"));
    tray_icon_->setToolTip(q("Dictoro (Right-click to restore)"));
    tray_icon_->setContextMenu(tray_menu_.get());
    tray_icon_->show();
}

void DictoroGUI::show_window() {
    hidden_ = false;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) move(clamp_to_screen(pos(), size(), screen->geometry().size()));
}

void DictoroGUI::minimize_to_tray() {
    hidden_ = true;
    if (_tray_available() && tray_icon_ && tray_icon_->isVisible()) {
        hide();
        tray_icon_->showMessage(q("Right-click the tray icon to restore"),
                                q("Dictoro minimized to tray"), QSystemTrayIcon::Information);
    } else {
        // No tray to come back from: iconify instead, so the window stays reachable through
        // Ctrl+Alt+M, a second start of the program or the window manager.
        showMinimized();
    }
}

void DictoroGUI::toggle_window() {
    if (hidden_)
        show_window();
    else
        minimize_to_tray();
}

void DictoroGUI::clear_log() {
    log_area_->clear();
    log_message("Log cleared");
}

void DictoroGUI::quit_app() {
    if (quitting_) return;
    quitting_ = true;
    try {
        if (session_.running()) session_.stop();
    } catch (const std::exception& error) {
        zuxa::log(std::string("Error stopping recognition: ") + error.what(), "ERROR");
    }
    if (ai_processor_) {
        try {
            ai_processor_->stop_scheduler();
        } catch (const std::exception& error) {
            zuxa::log(std::string("Error stopping scheduler: ") + error.what(), "ERROR");
        }
    }
    if (hotkeys_) hotkeys_->unregister_all();
    if (tray_icon_) tray_icon_->hide();
    if (deps_.end_event_loop)
        deps_.end_event_loop();
    else
        QCoreApplication::exit(0);
}

void DictoroGUI::setup_shortcuts() {
    try {
        if (deps_.create_hotkeys) hotkeys_ = deps_.create_hotkeys();
        if (!hotkeys_) throw std::runtime_error("no global hotkey facility on this system");
        struct Key {
            const char* combination;
            void (DictoroGUI::*action)();
        };
        for (Key key : {Key{"<ctrl>+<alt>+s", &DictoroGUI::toggle_listening},
                        Key{"<ctrl>+<alt>+m", &DictoroGUI::toggle_window},
                        Key{"<ctrl>+<alt>+x", &DictoroGUI::quit_app}}) {
            const auto member = key.action;
            // The facility's thread only posts; the window thread does the work.
            QPointer<DictoroGUI> self(this);
            std::string error;
            const bool ok = hotkeys_->register_hotkey(
                key.combination,
                [self, member] {
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self, member] {
                            if (self) (self.data()->*member)();
                        },
                        Qt::QueuedConnection);
                },
                &error);
            if (!ok) throw std::runtime_error(error.empty() ? "registration refused" : error);
        }
        log_message("Keyboard shortcuts enabled:");
        log_message("Ctrl+Alt+S: Start/Stop");
        log_message("Ctrl+Alt+M: Minimize/Restore");
        log_message("Ctrl+Alt+X: Exit");
    } catch (const std::exception& error) {
        log_message(std::string("Could not register shortcuts: ") + error.what());
    }
}

void DictoroGUI::start_ai_processing() {
    if (!ai_available()) return;
    catch_up_done_ = std::make_shared<std::atomic<bool>>(false);
    catch_up_thread_ = std::thread([ai = ai_processor_, port = port_, done = catch_up_done_] {
        try {
            ai->check_and_process_missed_runs();
        } catch (const std::exception& error) {
            port->log(std::string("Error checking missed runs: ") + error.what());
        } catch (...) {
            port->log("Error checking missed runs: unknown error");
        }
        *done = true;
    });
    ai_processor_->start_scheduler();
    ai_processor_->log_schedule_info();
    log_message(
        "AI processing runs every 3 hours at: 12 AM, 3 AM, 6 AM, 9 AM, 12 PM, 3 PM, 6 PM, 9 PM");
}

bool DictoroGUI::wait_for_background(std::chrono::milliseconds timeout) {
    if (!catch_up_done_) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!*catch_up_done_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (*catch_up_done_ && catch_up_thread_.joinable()) catch_up_thread_.join();
    return *catch_up_done_;
}

void DictoroGUI::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (close_handler_) close_handler_();
}

}  // namespace zuxa
