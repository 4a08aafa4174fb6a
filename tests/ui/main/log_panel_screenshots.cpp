// Pictures of the main window's log panel: full and scrolled back by a touchpad's half notch,
// then the status pill after a cancellation:
//   log_panel_screenshots [folder]     (default /tmp/zuxa-review)
// Run it under the private desktop (scripts/test-desktop) or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QTextEdit>
#include <QWheelEvent>
#include <functional>
#include <iostream>
#include <memory>

#include "shell/settings.h"
#include "ui/main/dictoro_gui.h"
#include "ui/main/session_control.h"

namespace {

// Keeps only a running flag and the window's two handlers, so that main() can bring about a lost
// connection or a cancellation by a plain call.
class QuietSession : public zuxa::SessionControl {
  public:
    bool running() const override { return running_; }
    bool writing_enabled() const override { return true; }
    void set_writing_enabled(bool) override {}
    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    std::shared_ptr<zuxa::Database> database() const override { return nullptr; }
    void set_cancel_handler(std::function<void(const std::string&)> handler) override {
        cancel = std::move(handler);
    }
    void set_reconnect_handler(std::function<void(bool)> handler) override {
        reconnect = std::move(handler);
    }

    // Filled when the window registers its handlers. Calling either before the window is built
    // would throw std::bad_function_call.
    std::function<void(const std::string&)> cancel;
    std::function<void(bool)> reconnect;

  private:
    bool running_ = false;
};

// Runs the event loop for at most 20 rounds of 10 ms. A round ends early when nothing is pending,
// and the next one picks up what the handlers posted meanwhile.
void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Settles first, so that posted work and layout reach the picture. A failed save is only printed:
// the exit code stays 0.
void save(QWidget* widget, const QString& path) {
    settle();
    const bool saved = widget->grab().save(path);
    std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
}

// Sends an angle step without a pixel step, in the phase a touchpad reports. A full notch is 120,
// so 60 is half of one, and a positive angle scrolls up.
void wheel(QWidget* target, int angle) {
    QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zuxa-review");
    QDir().mkpath(folder);
    QuietSession session;
    zuxa::Settings settings;
    zuxa::MainWindowDeps deps;
    deps.tray_available = [] { return false; };
    deps.icons_dir = QDir::temp().filePath(QStringLiteral("zuxa-review-icons")).toStdString();
    zuxa::DictoroGUI gui(session, settings, std::move(deps));
    gui.show();
    for (int i = 0; i < 40; ++i)
        gui.log_message(i % 5 == 0 ? "Recognized: a longer utterance that wraps onto a second line "
                                     "of the panel, number " +
                                         std::to_string(i)
                                   : "Line number " + std::to_string(i));
    save(&gui, folder + QStringLiteral("/log_end.png"));
    QWidget* view = gui.log_area()->viewport();
    // Five steps of 60 make 300, two and a half notches. The 120 sent after the picture brings the
    // total to 420, three and a half.
    for (int i = 0; i < 5; ++i) wheel(view, 60);  // a touchpad's small steps
    save(&gui, folder + QStringLiteral("/log_scrolled.png"));
    wheel(view, 120);
    save(&gui, folder + QStringLiteral("/log_scrolled_more.png"));

    // Listening, then the connection lost and retried, then given up.
    gui.toggle_listening();
    gui.log_message("Ready to recognize speech");
    // Called while listening, since the window ignores the connection's news once stopped. The
    // settle() in save() lets the pill change before the picture.
    session.reconnect(true);
    save(&gui, folder + QStringLiteral("/pill_reconnecting.png"));
    session.cancel(
        "the speech service cannot be reached; check the network, then press Stop, "
        "then Start");
    save(&gui, folder + QStringLiteral("/pill_canceled.png"));
    return 0;
}
