// log_message under a flood: 10,000 lines from a background thread. Prints how long the caller
// spent, how long until the panel showed every line, and the longest pause of a 5 ms timer on
// the window thread meanwhile (how responsive the window stayed).
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ui/main/dictoro_gui.h"

namespace {

class IdleSession : public zuxa::SessionControl {
  public:
    bool running() const override { return false; }
    bool writing_enabled() const override { return true; }
    void set_writing_enabled(bool) override {}
    void start() override {}
    void stop() override {}
    std::shared_ptr<zuxa::Database> database() const override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("ZUXA_LOG_DIR")) setenv("ZUXA_LOG_DIR", "/tmp", 1);
    QApplication app(argc, argv);
    IdleSession session;
    zuxa::MainWindowDeps deps;
    deps.end_event_loop = [] {};
    deps.tray_available = [] { return false; };
    deps.icons_dir = "/tmp/zuxa-bench-icons";
    zuxa::DictoroGUI gui(session, zuxa::Settings{}, deps);
    gui.show();
    gui.clear_log();

    constexpr int LINES = 10000;
    // The panel holds "Log cleared" alone now; the flood adds one block per line.
    const int before = gui.log_area()->document()->blockCount();
    QElapsedTimer total;
    double caller_ms = 0;
    qint64 max_gap_ms = 0, last_tick = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = total.elapsed();
        max_gap_ms = std::max(max_gap_ms, now - last_tick);
        last_tick = now;
    });

    std::thread writer;
    QTimer::singleShot(0, [&] {
        total.start();
        last_tick = 0;
        ticker.start();
        writer = std::thread([&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < LINES; ++i)
                gui.log_message("Recognized: line " + std::to_string(i) +
                                " of the background flood");
            caller_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
        });
    });
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (gui.log_area()->document()->blockCount() - before >= LINES) app.exit(0);
    });
    check.start();
    app.exec();
    const qint64 shown_ms = total.elapsed();
    writer.join();
    // Then the panel as the user sees it: laid out to its end, scrolled there and painted.
    QElapsedTimer paint;
    paint.start();
    QScrollBar* bar = gui.log_area()->verticalScrollBar();
    bar->setValue(bar->maximum());
    const QPixmap shot = gui.log_area()->viewport()->grab();
    const qint64 painted_ms = paint.elapsed();
    std::printf("log_message flood: %d lines from a background thread\n", LINES);
    std::printf("  caller: %.1f ms (%.0f lines/s, file log included)\n", caller_ms,
                LINES / (caller_ms / 1000.0));
    std::printf("  all lines in the panel after: %lld ms\n", static_cast<long long>(shown_ms));
    std::printf("  then laid out, scrolled to the end and painted: %lld ms (%s)\n",
                static_cast<long long>(painted_ms), shot.isNull() ? "no image" : "painted");
    std::printf("  longest pause of a 5 ms window-thread timer meanwhile: %lld ms\n",
                static_cast<long long>(max_gap_ms));
    return 0;
}
