#pragma once

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/settings.h"
#include "ui/main/ai_control.h"
#include "ui/main/session_control.h"

class QAction;
class QLabel;
class QMenu;
class QTextEdit;
class QWheelEvent;
class QSystemTrayIcon;

namespace zuxa {

class RoundedButton;
namespace platform {
class GlobalHotkeys;
}

// What the main window is built with besides the session and the settings. Every empty member
// means the real thing.
struct MainWindowDeps {
    AiFactory create_ai;  // empty: no AI processor
    // Start-up passes platform::create_global_hotkeys; empty: no hotkeys (reported).
    std::function<std::unique_ptr<platform::GlobalHotkeys>()> create_hotkeys;
    std::function<void()> open_details_screen;  // the "Open AI Notes" button
    std::function<void(const QUrl&)> open_url;  // QDesktopServices::openUrl
    std::function<bool()> tray_available;       // QSystemTrayIcon::isSystemTrayAvailable
    // The tray notification (title, text); empty: QSystemTrayIcon::showMessage.
    std::function<void(const QString&, const QString&)> notify;
    std::function<void()> end_event_loop;  // QCoreApplication::exit(0)
    std::filesystem::path icons_dir = "icons";
};

// Accepts log lines from any thread for as long as the window lives; afterwards they only reach
// the file log. Shared with the background threads so they never call into a destroyed window.
class LogPort;

// The compact control window: start/stop, writing mode, usage counters, the message log, the
// tray icon, the global hotkeys and the orderly shutdown. Never takes the keyboard focus.
class DictoroGUI : public QWidget {
    Q_OBJECT
  public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 650;
    static constexpr int LOG_PANEL_HEIGHT = 180;
    // Lines the log panel keeps (the file log keeps every one); the oldest go first.
    static constexpr int LOG_PANEL_MAX_LINES = 1000;
    // The status pill while the connection is taken up again: amber on a dark amber.
    static constexpr const char* RECONNECTING_FILL = "#3a2f12";
    static constexpr const char* RECONNECTING_TEXT = "#e3b341";
    // Extra space above and below every line of the log panel.
    static constexpr int LOG_LINE_SPACING = 2;

    DictoroGUI(SessionControl& session, const Settings& settings, MainWindowDeps deps = {});
    ~DictoroGUI() override;

    // Any thread; never blocks on the window thread. Writes the file-log line on the calling
    // thread; the panel shows the lines in call order.
    void log_message(const std::string& message);
    // A callable with the same effect that stays safe to call after the window is gone.
    std::function<void(const std::string&)> log_function() const;
    // Shows lines in the panel without writing them to the file log.
    std::function<void(const std::string&)> show_function() const;

    void toggle_listening();
    void toggle_writing_mode();
    // Storing on or off (the tray entry); the voice command reaches the same switch.
    void toggle_record();
    QAction* record_action() const { return record_action_; }
    void switch_tab(const QString& tab);

    QPixmap create_tray_icon() const;
    void setup_system_tray();
    void show_window();
    void minimize_to_tray();
    void toggle_window();
    void clear_log();
    void quit_app();
    void setup_shortcuts();
    void start_ai_processing();

    static void create_tooltip(QWidget* widget, const QString& text);

    // The window-manager close request; minimize_to_tray until start-up routes it to quit_app.
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

    // Waits up to `timeout` for the catch-up thread; true when no background work of the window
    // is left running.
    bool wait_for_background(std::chrono::milliseconds timeout);

    // Read by the details window and by tests.
    const std::map<QString, std::optional<QPixmap>>& icon_images() const { return icon_images_; }
    bool hidden() const { return hidden_; }
    const QString& version() const { return version_; }
    const QString& current_tab() const { return current_tab_; }
    RoundedButton* toggle_button() const { return toggle_button_; }
    RoundedButton* status_pill() const { return status_pill_; }
    RoundedButton* writing_mode_btn() const { return writing_mode_btn_; }
    RoundedButton* notes_btn() const { return notes_btn_; }
    RoundedButton* close_button() const { return close_button_; }
    QLabel* minimize_glyph() const { return minimize_glyph_; }
    QTextEdit* log_area() const { return log_area_; }
    // Height of one line of the log panel, its spacing included: the panel scrolls by these.
    int log_line_pitch() const { return log_line_pitch_; }
    QWidget* log_panel() const { return log_panel_; }
    QWidget* stats_row() const { return stats_row_; }
    QWidget* tab_underline() const { return tab_underline_; }
    QLabel* logs_tab() const { return logs_tab_; }
    QLabel* usage_tab() const { return usage_tab_; }
    QWidget* footer() const { return footer_; }
    const std::map<QString, QLabel*>& usage_labels() const { return usage_labels_; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    QMenu* tray_menu() const { return tray_menu_.get(); }
    bool ai_available() const;
    // When the next digest runs ("YYYY-MM-DD HH:MM:SS", local); empty while AI processing is off.
    std::string next_digest_time() const;

    // Starts rendering the rounded images the window shows and decoding its logo from
    // `icons_dir`, on worker threads, so that building the window mostly takes them over.
    // Window thread only.
    static void prefetch_images(const std::filesystem::path& icons_dir);
    // Waits for and drops whatever prefetch_images began and no window took over.
    static void finish_prefetches();

    static const QFont& FONT_MAIN();
    static const QFont& FONT_BOLD();
    static const QFont& FONT_HEADER();
    static const QFont& FONT_LABEL();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _display_messages(const QStringList& messages);
    void _clear_panel();
    void _apply_line_spacing();
    int _measure_line_pitch() const;
    void _scroll_log(const QWheelEvent& event);
    void _trim_log();
    void _show_canceled(const std::string& remedy);
    void _show_reconnecting(bool retrying);
    // The pill and the tray entry after storing was switched (by voice or tray).
    void _show_record_state();
    // What the pill says apart from off the record; kept here, as the pill's text is translated.
    enum class PillState { Ready, Listening, Reconnecting, Error };
    void _show_pill(PillState state);
    void load_icons();
    void set_window_icon();
    const QImage& _logo_image(const QString& path);
    void create_widgets();
    void add_window_drag();
    void _create_ai_processor();
    void _post(std::function<void()> action);
    void _open_link(const std::string& address, const char* fallback);
    bool _tray_available() const;

    SessionControl& session_;
    Settings settings_;
    MainWindowDeps deps_;
    std::shared_ptr<LogPort> port_;

    bool hidden_ = false;
    bool quitting_ = false;
    QString version_;
    QString current_tab_ = QStringLiteral("logs");
    std::map<QString, std::optional<QPixmap>> icon_images_;
    std::optional<QPixmap> window_icon_;
    std::optional<QImage> logo_image_;
    QString logo_path_;
    QString logo_error_;

    RoundedButton* toggle_button_ = nullptr;
    RoundedButton* status_pill_ = nullptr;
    PillState pill_state_ = PillState::Ready;
    RoundedButton* writing_mode_btn_ = nullptr;
    RoundedButton* notes_btn_ = nullptr;
    RoundedButton* close_button_ = nullptr;
    QLabel* minimize_glyph_ = nullptr;
    QTextEdit* log_area_ = nullptr;
    bool log_follows_end_ = true;
    int log_line_pitch_ = 1;
    int log_wheel_rest_ = 0;  // wheel units or pixels not yet scrolled, signed like the deltas
    bool log_has_lines_ = false;
    QWidget* log_panel_ = nullptr;
    QWidget* stats_row_ = nullptr;
    QWidget* tab_strip_ = nullptr;
    QLabel* logs_tab_ = nullptr;
    QLabel* usage_tab_ = nullptr;
    QWidget* tab_underline_ = nullptr;
    QWidget* footer_ = nullptr;
    std::map<QString, QLabel*> usage_labels_;

    std::optional<QPoint> drag_origin_;  // pointer's global position at the press
    QPoint drag_window_origin_;

    std::shared_ptr<AiControl> ai_processor_;
    QSystemTrayIcon* tray_icon_ = nullptr;
    std::unique_ptr<QMenu> tray_menu_;
    QAction* record_action_ = nullptr;  // owned by tray_menu_
    std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
    std::thread catch_up_thread_;
    std::shared_ptr<std::atomic<bool>> catch_up_done_;
    std::function<void()> close_handler_;
};

}  // namespace zuxa
