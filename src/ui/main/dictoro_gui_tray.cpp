// The tray icon and its menu, hiding and restoring the window, the global hotkeys and the
// orderly shutdown.
#include "ui/main/dictoro_gui.h"

#include <QAction>
#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/global_hotkeys.h"
#include "shell/file_logger.h"
#include "ui/kit/ui_text.h"
#include "ui/main/main_window_helpers.h"
#include "ui/main/window_placement.h"

namespace zuxa {

using main_window::q;

// Queues the action as an event of this window, so it runs on the window's thread after the caller
// has returned, even when the caller is already on that thread. The tray handlers use it so that
// no action runs inside Qt's own menu or icon signal.
void DictoroGUI::_post(std::function<void()> action) {
    QPointer<DictoroGUI> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, action = std::move(action)] {
            if (self) action();
        },
        Qt::QueuedConnection);
}

// A tray_available function in deps_ overrides the answer; without one Qt is asked on each call,
// so a tray that appears or goes away later is noticed.
bool DictoroGUI::_tray_available() const {
    return deps_.tray_available ? deps_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

QPixmap DictoroGUI::create_tray_icon() const {
    // This format has no alpha channel, so the corners around the disc stay white instead of
    // transparent.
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

// Builds the menu first, then the icon that shows it. Each entry pairs a label with a member
// function, so a new command needs only a new row in the list.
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
                        Entry{"Off the Record", &DictoroGUI::toggle_record},
                        Entry{"Exit (Ctrl+Alt+X)", &DictoroGUI::quit_app}}) {
        QAction* action = tray_menu_->addAction(ui_text(entry.name));
        const auto member = entry.action;
        // Carried out on the window thread after the menu has closed.
        connect(action, &QAction::triggered, this,
                [this, member] { _post([this, member] { (this->*member)(); }); });
        // The tick means off the record, hence the negation: while on_record() is true the entry
        // is unchecked. The action is kept in record_action_ because its tick is state that can
        // change after the menu is built.
        if (entry.action == &DictoroGUI::toggle_record) {
            record_action_ = action;
            action->setCheckable(true);
            action->setChecked(!session_.on_record());
        }
    }
    // The window is the icon's parent and deletes it. The menu is different: setContextMenu takes
    // no ownership, so tray_menu_ must hold it for as long as the icon may open it.
    tray_icon_ = new QSystemTrayIcon(QIcon(create_tray_icon()), this);
    tray_icon_->setObjectName(q("dictoro"));
    tray_icon_->setToolTip(ui_text("Dictoro (Right-click to restore)"));
    tray_icon_->setContextMenu(tray_menu_.get());
    // A left click shows or hides the window, as tray icons of other programs do. A second
    // click soon after the first arrives as a double click only, and toggles again.
    connect(tray_icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as the right click that opens the menu, must not toggle the
                // window.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    _post([this] { toggle_window(); });
            });
    tray_icon_->show();
}

void DictoroGUI::show_window() {
    hidden_ = false;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    // The screens may have changed while the window was hidden, so its old position is clamped to
    // the current screen. For example, a 400 wide window at x 1800 on a 1920 wide screen starting
    // at 0 moves to x 1520. With no screen at all the position is left alone.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) move(clamp_to_screen(pos(), size(), screen->geometry()));
}

void DictoroGUI::minimize_to_tray() {
    // Set on both paths below, since toggle_window reads this flag to choose its direction.
    // changeEvent leaves it set while the window is minimized.
    hidden_ = true;
    // Hiding is allowed only when there is a tray, the icon was created and it is showing;
    // otherwise the user would have nothing to click to get the window back.
    if (_tray_available() && tray_icon_ && tray_icon_->isVisible()) {
        hide();
        const QString title = ui_text("Right-click the tray icon to restore");
        const QString text = ui_text("Dictoro minimized to tray");
        if (deps_.notify)
            deps_.notify(title, text);
        else
            tray_icon_->showMessage(title, text, QSystemTrayIcon::Information);
    } else {
        // No tray to come back from: iconify instead, so the window stays reachable through
        // Ctrl+Alt+M, a second start of the program or the window manager.
        showMinimized();
    }
}

void DictoroGUI::toggle_window() {
    // Goes by hidden_ and not isVisible(), because Qt still counts an iconified window as visible.
    if (hidden_)
        show_window();
    else
        minimize_to_tray();
}

void DictoroGUI::quit_app() {
    if (quitting_) return;
    // Set before any work, so a second request, from the hotkey or the menu, returns at once and
    // nothing is stopped twice.
    quitting_ = true;
    try {
        // The session and the scheduler are stopped in separate try blocks: an exception from one
        // is logged and the rest of the shutdown still runs.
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
    // Comes last, after the stops above. QCoreApplication::exit only tells the event loop to
    // return, so this function still finishes normally.
    if (deps_.end_event_loop)
        deps_.end_event_loop();
    else
        QCoreApplication::exit(0);
}

void DictoroGUI::setup_shortcuts() {
    try {
        if (deps_.create_hotkeys) hotkeys_ = deps_.create_hotkeys();
        // A missing facility takes the same path as a failed creation: the reason goes to the log
        // and the program runs on without hotkeys.
        if (!hotkeys_) throw std::runtime_error("no global hotkey facility on this system");
    } catch (const std::exception& error) {
        log_message(std::string("Could not register shortcuts: ") + error.what());
        return;
    }
    struct Key {
        const char* id;
        const char* combination;
        const char* label;
        const char* description;
        void (DictoroGUI::*action)();
    };
    // Static, because report uses the table without capturing it and may run after this function
    // has returned.
    static const Key KEYS[] = {
        {"toggle_listening", "<ctrl>+<alt>+s", "Ctrl+Alt+S", "Start/Stop",
         &DictoroGUI::toggle_listening},
        {"toggle_window", "<ctrl>+<alt>+m", "Ctrl+Alt+M", "Minimize/Restore",
         &DictoroGUI::toggle_window},
        {"quit", "<ctrl>+<alt>+x", "Ctrl+Alt+X", "Exit", &DictoroGUI::quit_app},
    };
    QPointer<DictoroGUI> self(this);
    std::vector<platform::HotkeyBinding> bindings;
    for (const Key& key : KEYS) {
        const auto member = key.action;
        // The facility's thread only posts; the window thread does the work.
        bindings.push_back({key.id, key.description, key.combination, [self, member] {
                                QMetaObject::invokeMethod(
                                    self.data(),
                                    [self, member] {
                                        if (self) (self.data()->*member)();
                                    },
                                    Qt::QueuedConnection);
                            }});
    }
    // Said where the set was registered: at once here when the answer is, else on the window
    // thread when the desktop answers.
    const auto report = [self](const std::vector<platform::HotkeyResult>& results) {
        if (!self) return;
        std::vector<std::string> enabled;
        std::string failures;
        for (const Key& key : KEYS) {
            // Results are matched by id, not by position, so their order does not matter and a key
            // without a result counts as refused.
            const platform::HotkeyResult* result = nullptr;
            for (const auto& r : results)
                if (r.id == key.id) result = &r;
            if (result && result->bound) {
                // The trigger reported for the binding is preferred to the default label. With an
                // empty trigger the first key gives "Ctrl+Alt+S: Start/Stop".
                const std::string trigger = result->trigger.empty() ? key.label : result->trigger;
                enabled.push_back(trigger + ": " + key.description);
                continue;
            }
            if (!failures.empty()) failures += "; ";
            // Uses the reported error, or a text such as "Ctrl+Alt+X was refused" when there is
            // none. Several failures are joined by "; " into one log line.
            failures += !result || result->error.empty() ? std::string(key.label) + " was refused"
                                                         : result->error;
        }
        if (!failures.empty()) self->log_message("Could not register shortcuts: " + failures);
        if (enabled.empty()) return;
        self->log_message("Keyboard shortcuts enabled:");
        for (const auto& line : enabled) self->log_message(line);
    };
    // Read here, while the window surely exists, so the callback can compare threads without
    // touching the window.
    const QThread* window_thread = thread();
    try {
        hotkeys_->register_hotkeys(
            std::move(bindings),
            [self, report, window_thread](const std::vector<platform::HotkeyResult>& results) {
                if (QThread::currentThread() == window_thread) {
                    report(results);
                    return;
                }
                // The queued call holds its own copy of the results, because the reference is only
                // good during the callback.
                QMetaObject::invokeMethod(
                    self.data(), [report, results] { report(results); }, Qt::QueuedConnection);
            });
    } catch (const std::exception& error) {
        // hotkeys_ stays set after this failure, so quit_app still calls unregister_all on it.
        log_message(std::string("Could not register shortcuts: ") + error.what());
    }
}

// Polls the flag every 5 ms until it is set or the timeout has passed, and returns whether the
// work is done. No flag means there is nothing to wait for. A zero timeout just checks without
// sleeping.
bool DictoroGUI::wait_for_background(std::chrono::milliseconds timeout) {
    if (!catch_up_done_) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!*catch_up_done_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Joined only once the flag is set, since joining a thread still at work could block far
    // beyond the timeout.
    if (*catch_up_done_ && catch_up_thread_.joinable()) catch_up_thread_.join();
    return *catch_up_done_;
}

void DictoroGUI::changeEvent(QEvent* event) {
    // Without a tray the window is only iconified, and the window manager may bring it back
    // by itself: then it is shown again, and the next Ctrl+Alt+M must hide it.
    if (event->type() == QEvent::WindowStateChange && hidden_ && isVisible() && !isMinimized())
        hidden_ = false;
    QWidget::changeEvent(event);
}

void DictoroGUI::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window. What a close request does is left to
    // close_handler_; without one it has no effect.
    event->ignore();
    if (close_handler_) close_handler_();
}

}  // namespace zuxa
