// The real zuxa binary on the private desktop, against the fake speech and chat services.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/desktop_fixture.h"
#include "fakes/fake_chat_server.h"
#include "store/database.h"

// Last: its macros would clash with the names above.
#include <X11/Xlib.h>

namespace zuxa::e2e {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Values of the first column of `sql` in the database at `path`.
std::vector<std::string> query(const QString& path, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return values;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

// A speech-log row one hour before the most recent slot, not yet processed.
void insert_row_before_last_slot(const QString& path, const char* text) {
    Database store(path.toStdString());  // creates the schema
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime slot(now.date(), QTime(now.time().hour() / 3 * 3, 0));
    const std::string stamp =
        slot.addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toStdString().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO speech_log (speech_text, application_name, "
                                 "timestamp) VALUES (?, 'Editor', ?)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, stamp.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

const char* PHRASE_SCRIPT = R"([{"text": "Hello world.", "at_seconds": 1.0}])";

// The main window's top-left corner on the screen.
std::pair<int, int> window_origin(DesktopFixture& f, const std::string& id) {
    const std::string geometry =
        f.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), q(id)});
    // "Window N\n  Position: X,Y (screen: 0)\n  Geometry: WxH"
    const auto at = geometry.find("Position: ");
    int x = 0, y = 0;
    if (at != std::string::npos) std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y);
    return {x, y};
}

void click_at(DesktopFixture& f, int x, int y, int button = 1) {
    f.run(QStringLiteral("xdotool"),
          {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
           QStringLiteral("click"), QString::number(button)});
}

void key(DesktopFixture& f, const char* combination) {
    f.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(combination)});
}

// A shell script that the fixture starts in place of the program (it ends by exec'ing it, so the
// process id stays the program's).
void write_script(const QString& path, const std::string& body) {
    std::ofstream(path.toStdString()) << "#!/bin/sh\n" << body;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(DesktopFixture, DictationTypesIntoTheFocusedWindowAndStoresThePhrase) {
    start_fakes(PHRASE_SCRIPT, "[]");
    start_microphone();
    start_target();
    const std::string target = target_window_id();
    ASSERT_FALSE(target.empty());
    ASSERT_EQ(focused_window(), target);

    QProcess* zuxa = start_zuxa();
    const std::string window = wait_for_main_window(zuxa);
    ASSERT_FALSE(window.empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:"));
    // Showing the window took no focus.
    EXPECT_EQ(focused_window(), target);
    screenshot("1-ready");

    // A click on the window (the Usage tab and back) takes no focus either.
    const auto [wx, wy] = window_origin(*this, window);
    click_at(*this, wx + 8 + 90, wy + 10 + 220 + 10);
    click_at(*this, wx + 8 + 30, wy + 10 + 220 + 10);
    EXPECT_EQ(focused_window(), target);

    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(
        wait_until([&] { return target_text().find("Hello world.") != std::string::npos; }, 20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    EXPECT_EQ(focused_window(), target);
    // The hotkey's own letter never reached the target.
    EXPECT_EQ(target_text().find('s'), std::string::npos) << target_text();
    screenshot("2-listening");
    EXPECT_TRUE(wait_until(
        [&] {
            return !query(db_path(),
                          "SELECT speech_text FROM speech_log WHERE speech_text = "
                          "'Hello world.'")
                        .empty();
        },
        10000));

    // Stop, then clicking Start keeps the focus on the target as well.
    key(*this, "ctrl+alt+s");
    click_at(*this, wx + 8 + 192, wy + 10 + 18);
    EXPECT_TRUE(wait_until([&] { return count_in_log("Ready to recognize speech") == 2; }, 10000))
        << app_log();
    EXPECT_EQ(focused_window(), target);
    screenshot("3-started-by-click");

    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

TEST_F(DesktopFixture, OpeningTheNotesLeavesTheFocusWhereItWasUntilTheyAreClicked) {
    start_fakes(PHRASE_SCRIPT, "[]");
    start_microphone();
    start_target();
    const std::string target = target_window_id();
    ASSERT_FALSE(target.empty());
    QProcess* zuxa = start_zuxa();
    const std::string window = wait_for_main_window(zuxa);
    ASSERT_FALSE(window.empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:"));
    ASSERT_EQ(focused_window(), target);

    // "Open AI Notes": the button under the status card.
    const auto [wx, wy] = window_origin(*this, window);
    click_at(*this, wx + 8 + 20 + 172, wy + 10 + 168 + 18);
    const std::string notes = wait_for_window(zuxa, QStringLiteral("^Speech Records$"));
    ASSERT_FALSE(notes.empty()) << app_log();
    screenshot("notes-opened");
    EXPECT_EQ(focused_window(), target);

    // What is said next still reaches the application the user was in.
    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(
        wait_until([&] { return target_text().find("Hello world.") != std::string::npos; }, 20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    EXPECT_EQ(focused_window(), target);

    // A click on the notes' header hands them the keyboard.
    const auto [nx, ny] = window_origin(*this, notes);
    click_at(*this, nx + 60, ny + 12);
    screenshot("notes-clicked");
    EXPECT_TRUE(wait_until([&] { return focused_window() == notes; }, 5000))
        << "focused: " << focused_window() << ", notes: " << notes;

    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

// Visible windows of the program (main window, tray icon, an open menu).
std::vector<std::string> program_windows(QProcess* zuxa) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(zuxa->processId()),
                                        QStringLiteral("--classname"), QStringLiteral("^zuxa$")});
    p.waitForFinished(5000);
    std::vector<std::string> ids;
    std::istringstream lines(p.readAllStandardOutput().toStdString());
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

TEST_F(DesktopFixture, HotkeyHidesAndRestoresAndTrayMenuEntriesWork) {
    // No phrases: nothing is typed into the open menu.
    start_fakes("[]", "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa();
    const std::string window = wait_for_main_window(zuxa);
    ASSERT_FALSE(window.empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));

    key(*this, "ctrl+alt+m");
    ASSERT_TRUE(wait_until([&] { return !main_window_visible(zuxa); }, 5000));
    screenshot("4-hidden");
    key(*this, "ctrl+alt+m");
    ASSERT_TRUE(wait_until([&] { return main_window_visible(zuxa); }, 5000));

    // The tray icon: the program's other visible window, in trayer's bar.
    std::string tray;
    for (const std::string& id : program_windows(zuxa)) {
        const std::string g =
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), q(id)});
        int w = 0, h = 0;
        std::sscanf(g.c_str() + g.find("Geometry: "), "Geometry: %dx%d", &w, &h);
        if (id != window && w <= 64 && h <= 64) tray = id;
    }
    ASSERT_FALSE(tray.empty());
    // A left click on the icon hides the window, the next one shows it again, however soon.
    const auto left_click_tray = [&] {
        const auto [x, y] = window_origin(*this, tray);
        click_at(*this, x + 4, y + 4);
    };
    left_click_tray();
    ASSERT_TRUE(wait_until([&] { return !main_window_visible(zuxa); }, 5000));
    left_click_tray();
    ASSERT_TRUE(wait_until([&] { return main_window_visible(zuxa); }, 5000));

    auto pick = [&](int entry, const char* shot = nullptr) {
        // Entries: 0 Restore Window, 1 Start/Stop, 2 Clear Log, 3 Off the Record, 4 Exit.
        const std::string geometry =
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), q(tray)});
        int x = 0, y = 0, w = 0, h = 0;
        std::sscanf(geometry.c_str() + geometry.find("Position: "), "Position: %d,%d", &x, &y);
        std::sscanf(geometry.c_str() + geometry.find("Geometry: "), "Geometry: %dx%d", &w, &h);
        // The menu is the program's third visible window.
        // The menu is a window of the program that was not there before the click (a hiding
        // notification may come and go meanwhile, so count only new windows).
        const std::vector<std::string> before = program_windows(zuxa);
        std::string menu;
        const auto menu_open = [&] {
            for (const std::string& id : program_windows(zuxa))
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    menu = id;
                    return true;
                }
            return false;
        };
        const auto menu_gone = [&] {
            const auto now = program_windows(zuxa);
            return std::find(now.begin(), now.end(), menu) == now.end();
        };
        // A click that lands while the previous popup still releases its grab is lost: retry.
        bool opened = false;
        for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
            run(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("1000"), QStringLiteral("500")});
            click_at(*this, x + w / 2, y + h / 2, 3);
            opened = wait_until(menu_open, 2000);
        }
        ASSERT_TRUE(opened) << "menu for entry " << entry;
        if (shot) screenshot(shot);
        QStringList keys;
        for (int i = 0; i <= entry; ++i) keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
        ASSERT_TRUE(
            wait_until([&] { return menu_gone() || zuxa->state() != QProcess::Running; }, 5000));
    };

    pick(2, "6-tray-menu");
    EXPECT_TRUE(wait_for_log("Log cleared"));

    pick(1);
    EXPECT_TRUE(wait_for_log("Ready to recognize speech")) << app_log();
    pick(1);
    // Stopped: a third pick starts again.
    pick(1);
    EXPECT_TRUE(wait_until([&] { return count_in_log("Ready to recognize speech") == 2; }, 10000));

    key(*this, "ctrl+alt+m");
    ASSERT_TRUE(wait_until([&] { return !main_window_visible(zuxa); }, 5000));
    pick(0);
    EXPECT_TRUE(wait_until([&] { return main_window_visible(zuxa); }, 5000));

    pick(3);
    EXPECT_TRUE(wait_for_log("Off the record: utterances are typed but not stored")) << app_log();
    pick(3);
    EXPECT_TRUE(wait_for_log("On the record: utterances are stored again")) << app_log();

    pick(4);
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0);
}

TEST_F(DesktopFixture, WindowManagerCloseEndsWithStatusZero) {
    QProcess* zuxa = start_zuxa();
    const std::string window = wait_for_main_window(zuxa);
    ASSERT_FALSE(window.empty()) << app_log();
    run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), q(window)});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

// Scaled, the screen is shorter than the window in logical pixels: the window opens at the left,
// its header and Start button on the screen (below the tray's panel at the top).
TEST_F(DesktopFixture, AScaledScreenKeepsTheHeaderOnTheScreen) {
    struct Case {
        const char* scale;
        const char* size;  // physical pixels from here on
        int x;
        int min_y, max_y;
    };
    for (const Case& c : {Case{"1", "400x650", 20, 215, 215}, Case{"1.5", "600x975", 30, 52, 53},
                          Case{"2", "800x1300", 40, 0, 24}}) {
        QProcess* zuxa = start_zuxa(true, [&](QProcessEnvironment& env) {
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
        });
        std::string window;
        wait_until(
            [&] {
                const std::string ids =
                    run(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(zuxa->processId()),
                         QStringLiteral("--name"), QStringLiteral("^Dictoro$")});
                // The one of the window's size (the tray icon has the same name).
                std::istringstream lines(ids);
                for (std::string id; std::getline(lines, id);) {
                    const std::string geometry = run(QStringLiteral("xdotool"),
                                                     {QStringLiteral("getwindowgeometry"), q(id)});
                    if (geometry.find(std::string("Geometry: ") + c.size) != std::string::npos)
                        window = id;
                }
                return !window.empty() || zuxa->state() == QProcess::NotRunning;
            },
            15000);
        ASSERT_FALSE(window.empty()) << c.scale << "\n" << app_log();
        const auto [x, y] = window_origin(*this, window);
        EXPECT_EQ(x, c.x) << c.scale;
        EXPECT_GE(y, c.min_y) << c.scale;
        EXPECT_LE(y, c.max_y) << c.scale;
        screenshot(std::string("scale-") + c.scale);
        run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), q(window)});
        ASSERT_EQ(wait_for_exit(zuxa, 5000), 0) << c.scale << "\n" << app_log();
    }
}

// Counts the windows mapped on the display while it runs, from the server's own notices, so
// that a window shown for a moment is counted too.
class MapWatcher {
  public:
    MapWatcher() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
        thread_ = std::thread([this] {
            while (!stop_) {
                while (XPending(display_)) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    if (event.type == MapNotify) ++maps_;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~MapWatcher() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // Every notice the server sent up to now, then the count.
    int maps() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify) ++maps_;
        }
        return maps_;
    }

  private:
    Display* display_;
    std::atomic<bool> stop_{false};
    std::atomic<int> maps_{0};
    std::thread thread_;
};

// No keychain to find a key in either: the bus names a socket that is not there.
void without_any_key(QProcessEnvironment& env) {
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/zuxa-e2e-bus"));
}

const char* MISSING_KEY_LINE =
    "Zuxa cannot start: The speech key is not set: run 'zuxa set-key speech'";

TEST_F(DesktopFixture, WithoutSpeechKeyItAsksForOneAndQuittingEndsWithStatusOne) {
    QProcess* zuxa = start_zuxa(/*with_speech_key=*/false, without_any_key);
    const std::string question = wait_for_window(zuxa, QStringLiteral("^Zuxa: speech key$"));
    ASSERT_FALSE(question.empty()) << console() << app_log();
    screenshot("speech-key-question");
    EXPECT_TRUE(main_window_id(zuxa).empty());
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), q(question)});
    key(*this, "Escape");
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 1) << app_log();
    EXPECT_NE(console().find(MISSING_KEY_LINE), std::string::npos) << console();
    EXPECT_NE(app_log().find("Exception in main application:"), std::string::npos) << app_log();

    // A kill or a logout while it asks ends it the same way.
    zuxa = start_zuxa(/*with_speech_key=*/false, without_any_key);
    ASSERT_FALSE(wait_for_window(zuxa, QStringLiteral("^Zuxa: speech key$")).empty()) << console();
    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 1) << app_log();
}

TEST_F(DesktopFixture, WithoutSpeechKeyOrAScreenToAskOnEndsWithStatusOneAndNoWindow) {
    // The watcher itself is seen to work: a window of a helper maps while it watches.
    {
        MapWatcher control;
        ASSERT_TRUE(control.ok());
        start_target();
        ASSERT_FALSE(target_window_id().empty());
        EXPECT_GT(control.maps(), 0);
    }
    MapWatcher watcher;
    QProcess* zuxa = start_zuxa(/*with_speech_key=*/false, [](QProcessEnvironment& env) {
        without_any_key(env);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 1);
    // Not one window was shown while the program ran.
    EXPECT_EQ(watcher.maps(), 0);
    EXPECT_NE(console().find(MISSING_KEY_LINE), std::string::npos) << console();
    EXPECT_NE(app_log().find("Exception in main application:"), std::string::npos) << app_log();
}

TEST_F(DesktopFixture, KeysAreNeverPrintedOrLogged) {
    // Both services refuse the keys, as the real ones do for a wrong key; the language-model
    // service names it masked, as the real one does.
    speech_key_accepted_ = QStringLiteral("another-speech-key");
    start_fakes(PHRASE_SCRIPT, "[]");
    fakes::FakeChatServer chat;
    chat.script({fakes::FakeChatServer::error(
        401, "Incorrect API key provided: e2e-***-key. You can find your API key at ...",
        "invalid_request_error")});
    chat_base_ = QString::fromStdString(chat.base_url());
    insert_row_before_last_slot(db_path(), "a row for the catch-up");
    start_microphone();

    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    EXPECT_TRUE(wait_until([&] { return chat.request_count() > 0; }, 20000)) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:"));
    key(*this, "ctrl+alt+s");
    EXPECT_TRUE(wait_for_log("Recognition canceled", 20000)) << app_log();
    EXPECT_TRUE(wait_for_log("Error processing log group", 20000)) << app_log();
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();

    // The keys did reach the services...
    ASSERT_FALSE(chat.requests().empty());
    EXPECT_EQ(chat.requests()[0].authorization, "Bearer e2e-ai-key");
    // ...and nothing else: not the file log, not the console.
    QFile console(root_.filePath(QStringLiteral("zuxa_console.txt")));
    ASSERT_TRUE(console.open(QIODevice::ReadOnly));
    const std::string printed = console.readAll().toStdString();
    const std::string logged = app_log();
    EXPECT_FALSE(logged.empty());
    for (const char* secret : {"e2e-speech-key", "e2e-ai-key"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << "\n" << logged;
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret << "\n" << printed;
    }
}

// A service that echoes the other service's key (a gateway in front of both, say) gets neither
// key into the log or onto the console: each client scrubs both keys from its error texts.
TEST_F(DesktopFixture, AKeyEchoedByTheOtherServiceIsNeverPrintedOrLogged) {
    start_fakes(R"({"phrases": [], "connections": [{"close_code": 1007,
                   "close_reason": "payload refused for e2e-ai-key and e2e-speech-key",
                   "close_after_audio_seconds": 0.25}]})",
                "[]");
    fakes::FakeChatServer chat;
    chat.script({fakes::FakeChatServer::error(
        401, "Key e2e-speech-key is not a key of this service (also sent: e2e-ai-key)",
        "invalid_request_error")});
    chat_base_ = QString::fromStdString(chat.base_url());
    insert_row_before_last_slot(db_path(), "a row for the catch-up");
    start_microphone();

    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:"));
    key(*this, "ctrl+alt+s");
    EXPECT_TRUE(wait_for_log("Recognition canceled", 20000)) << app_log();
    EXPECT_TRUE(wait_for_log("Error processing log group", 20000)) << app_log();
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();

    // Both echoes reached the log, with the keys masked...
    const std::string logged = app_log();
    EXPECT_NE(logged.find("payload refused for *** and ***"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Key *** is not a key of this service (also sent: ***)"),
              std::string::npos)
        << logged;
    // ...and the keys themselves went nowhere.
    const std::string printed = console();
    for (const char* secret : {"e2e-speech-key", "e2e-ai-key"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << "\n" << logged;
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret << "\n" << printed;
    }
}

TEST_F(DesktopFixture, TerminateInterruptAndHangUpQuitLikeTheExitEntry) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP");
        const int exits = count_in_log("Application exiting");
        const int stops = count_in_log("AI processing scheduler stopped");
        QProcess* zuxa = start_zuxa();
        ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
        ASSERT_TRUE(wait_until([&] { return count_in_log("Ctrl+Alt+X: Exit") > exits; }, 15000));
        ASSERT_EQ(::kill(static_cast<pid_t>(zuxa->processId()), signal), 0);
        EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
        EXPECT_EQ(count_in_log("AI processing scheduler stopped"), stops + 1) << app_log();
        EXPECT_EQ(count_in_log("Application exiting"), exits + 1);
    }
}

// Started under nohup, the program is meant to outlive its terminal: a hang-up changes nothing.
TEST_F(DesktopFixture, UnderNohupAHangUpIsIgnored) {
    const QString wrapper = root_.filePath(QStringLiteral("nohup-zuxa"));
    write_script(wrapper, "trap '' HUP\nexec '" + zuxa_program_.toStdString() + "' \"$@\"\n");
    zuxa_program_ = wrapper;
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
    ASSERT_EQ(::kill(static_cast<pid_t>(zuxa->processId()), SIGHUP), 0);
    // Whatever the signal set off has begun once the window answers hotkeys sent after it.
    key(*this, "ctrl+alt+m");
    ASSERT_TRUE(wait_until([&] { return !main_window_visible(zuxa); }, 5000));
    key(*this, "ctrl+alt+m");
    EXPECT_TRUE(wait_until([&] { return main_window_visible(zuxa); }, 5000)) << app_log();
    EXPECT_EQ(zuxa->state(), QProcess::Running);
    EXPECT_EQ(count_in_log("AI processing scheduler stopped"), 0) << app_log();

    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
    EXPECT_EQ(count_in_log("Application exiting"), 1);
}

// Every start of the user agrees on the folder of the single-instance lock, whatever
// XDG_RUNTIME_DIR says. Here it is /run/user/<uid>, made in a mount namespace of the test's own,
// so that no other run on this machine sees it.
TEST_F(DesktopFixture, AStartWithoutXdgRuntimeDirFindsTheRunningOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of the test's own needs root";
    auto holder = std::make_unique<QProcess>();
    holder->start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                   QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("set -e; if [ -d /run/user ]; then m=/run/user; else m=/run; fi; "
                                  "mount -t tmpfs -o mode=0755 tmpfs \"$m\"; "
                                  "mkdir -p -m 0700 /run/user/$(id -u); echo ready; "
                                  "exec sleep 600")});
    ASSERT_TRUE(holder->waitForStarted(5000));
    ASSERT_TRUE(wait_until(
        [&] {
            holder->waitForReadyRead(100);
            return holder->peek(64).contains("ready") || holder->state() != QProcess::Running;
        },
        10000));
    ASSERT_TRUE(holder->readAllStandardOutput().contains("ready"))
        << holder->readAllStandardError().toStdString();
    const QString pid = QString::number(holder->processId());
    processes_.push_back(std::move(holder));
    const QString wrapper = root_.filePath(QStringLiteral("zuxa-in-namespace"));
    write_script(wrapper, "exec nsenter -t " + pid.toStdString() + " -m --wd='" +
                              work_dir().toStdString() + "' -- '" + zuxa_program_.toStdString() +
                              "' \"$@\"\n");
    zuxa_program_ = wrapper;

    const QString xdg = root_.filePath(QStringLiteral("xdg-runtime"));
    ASSERT_TRUE(QDir().mkpath(xdg));
    QFile::setPermissions(xdg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess* first = start_zuxa(true, [&](QProcessEnvironment& env) {
        env.remove(QStringLiteral("ZUXA_RUNTIME_DIR"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdg);
    });
    ASSERT_FALSE(wait_for_main_window(first).empty()) << app_log() << console();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
    key(*this, "ctrl+alt+m");
    ASSERT_TRUE(wait_until([&] { return !main_window_visible(first); }, 5000));

    QProcess* second = start_zuxa(true, [](QProcessEnvironment& env) {
        env.remove(QStringLiteral("ZUXA_RUNTIME_DIR"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    });
    EXPECT_EQ(wait_for_exit(second, 10000), 0) << console();
    EXPECT_NE(console().find("Zuxa is already running."), std::string::npos) << console();
    EXPECT_TRUE(wait_until([&] { return main_window_visible(first); }, 5000));
    EXPECT_EQ(first->state(), QProcess::Running);
    const std::string listed =
        run(QStringLiteral("nsenter"),
            {QStringLiteral("-t"), pid, QStringLiteral("-m"), QStringLiteral("ls"),
             QStringLiteral("-A"), QStringLiteral("/run/user/") + QString::number(::geteuid())});
    EXPECT_NE(listed.find("zuxa.lock"), std::string::npos) << listed;
    EXPECT_NE(listed.find("zuxa.sock"), std::string::npos) << listed;
    EXPECT_FALSE(QFile::exists(xdg + QStringLiteral("/zuxa.lock")));

    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(first, 5000), 0) << app_log();
}

TEST_F(DesktopFixture, WithoutADisplayEndsWithStatusOneAndTheReportLast) {
    QProcess* zuxa = start_zuxa(true, [](QProcessEnvironment& env) {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    });
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 1) << app_log();
    const std::string log = app_log();
    const auto report = log.rfind(" - ERROR - Exception in main application:\n");
    ASSERT_NE(report, std::string::npos) << log;
    // Nothing is logged after the report: its own lines carry no time stamp.
    EXPECT_EQ(log.find(" - INFO - ", report), std::string::npos) << log;
    EXPECT_NE(log.find("the window system cannot be used", report), std::string::npos) << log;
    EXPECT_NE(console().find("Zuxa cannot start: the window system cannot be used"),
              std::string::npos)
        << console();
}

TEST_F(DesktopFixture, SecondStartShowsTheRunningWindowAndEnds) {
    QProcess* first = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(first).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
    key(*this, "ctrl+alt+m");
    ASSERT_TRUE(wait_until([&] { return !main_window_visible(first); }, 5000));

    QProcess* second = start_zuxa();
    EXPECT_EQ(wait_for_exit(second, 10000), 0);
    EXPECT_TRUE(wait_until([&] { return main_window_visible(first); }, 5000));
    EXPECT_EQ(first->state(), QProcess::Running);

    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(first, 5000), 0);
}

TEST_F(DesktopFixture, StartAfterASlotStoresTasksThroughTheCatchUp) {
    const std::string answer =
        R"([{"title": "E2E <b>report</b>", "description": "Write the report.", "priority": "high",)"
        R"( "status": "pending", "category": "Work", "due_date": null,)"
        R"( "action_items": [{"title": "Send the report", "due_date": "Nov 9"}]}])";
    start_fakes("[]", answer);
    insert_row_before_last_slot(db_path(), "I need to write the report");
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    EXPECT_TRUE(
        wait_until([&] { return !query(db_path(), "SELECT title FROM tasks").empty(); }, 20000))
        << app_log();
    EXPECT_EQ(query(db_path(), "SELECT title FROM tasks"),
              (std::vector<std::string>{"E2E <b>report</b>"}));
    EXPECT_EQ(query(db_path(), "SELECT title FROM actions"),
              (std::vector<std::string>{"Send the report"}));
    screenshot("5-after-catch-up");
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0);
}

// The service vendors' libraries are not part of the start: the window shows without them,
// listening brings the speech vendor's (and not the language model's), the first digest the
// language model's. Nor is the network library with its Kerberos and proxy helpers: the
// single-instance channel is served without it. Nor the keychain's: a child process reads the
// keys.
TEST_F(DesktopFixture, TheVendorsLibrariesAreLoadedAtTheirFirstUseOnly) {
    start_fakes(R"({"phrases": [{"text": "Hello world.", "at_seconds": 1.0}]})", "[]");
    start_microphone();
    start_target();
    ASSERT_FALSE(target_window_id().empty());
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();
    for (const char* stem :
         {"libcurl.so", "libQt6Multimedia.so", "libQt6WebSockets.so", "libzuxa_speech_azure.so",
          "libzuxa_chat_openai.so", "libQt6Network.so", "libkrb5.so", "libgssapi_krb5.so",
          "libproxy.so", "libqt6keychain.so"})
        EXPECT_FALSE(maps_library(zuxa, stem)) << stem << " is mapped at start-up";

    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(
        wait_until([&] { return target_text().find("Hello world.") != std::string::npos; }, 20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    for (const char* stem : {"libQt6Multimedia.so", "libzuxa_speech_azure.so"})
        EXPECT_TRUE(maps_library(zuxa, stem)) << stem << " is not mapped while listening";
    EXPECT_FALSE(maps_library(zuxa, "libcurl.so"));
    // The recogniser's WebSocket client is its own, on Qt Network.
    EXPECT_FALSE(maps_library(zuxa, "libQt6WebSockets.so"));
    EXPECT_EQ(count_in_log("Speech module loaded"), 1) << app_log();
    // The module's own lines reach the program's one file log (a logger of its own would
    // start the log over with a banner of its own).
    EXPECT_GE(count_in_log("Microphone opened: "), 1) << app_log();
    EXPECT_EQ(count_in_log("Application started"), 1) << app_log();
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

TEST_F(DesktopFixture, TheFirstDigestLoadsTheLanguageModelsLibrariesAndItsTasksAreStored) {
    start_fakes("[]", R"([{"title": "Call the bank", "description": "", "priority": "low",)"
                      R"( "status": "pending", "category": "Home", "due_date": null,)"
                      R"( "action_items": []}])");
    insert_row_before_last_slot(db_path(), "I must call the bank");
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(
        wait_until([&] { return !query(db_path(), "SELECT title FROM tasks").empty(); }, 20000))
        << app_log();
    EXPECT_EQ(query(db_path(), "SELECT title FROM tasks"),
              (std::vector<std::string>{"Call the bank"}));
    EXPECT_TRUE(maps_library(zuxa, "libzuxa_chat_openai.so"));
    EXPECT_TRUE(maps_library(zuxa, "libcurl.so"));
    EXPECT_FALSE(maps_library(zuxa, "libQt6Multimedia.so"));
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

// A model service that accepts requests and never answers.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                accepted_ = true;
                clients_.push_back(client);
            }
        });
    }
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : clients_) ::close(c);
    }
    int port() const { return port_; }
    bool accepted() const { return accepted_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> accepted_{false};
    std::vector<int> clients_;
    std::thread thread_;
};

TEST_F(DesktopFixture, QuitEndsPromptlyWhileListeningAndAModelRequestHangs) {
    start_fakes("[]", "[]");
    start_microphone();
    SilentServer model;
    chat_base_ =
        QStringLiteral("http://127.0.0.1:") + QString::number(model.port()) + QStringLiteral("/v1");
    insert_row_before_last_slot(db_path(), "an unprocessed thought");
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_until([&] { return model.accepted(); }, 15000)) << app_log();
    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(wait_for_log("Ready to recognize speech")) << app_log();

    key(*this, "ctrl+alt+x");
    // Neither the catch-up's request nor the recogniser holds the process.
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

// Another program holds the database's lock while the catch-up and the scheduler want it (each
// store call waits up to 5 s for it): quitting still ends everything in order at once.
TEST_F(DesktopFixture, QuitEndsInOrderWhileAnotherProgramHoldsTheDatabase) {
    start_fakes("[]", "[]");
    insert_row_before_last_slot(db_path(), "waits for the lock");
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "every lock" : "the write lock");
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db_path().toStdString().c_str(), &other), SQLITE_OK);
        struct Close {
            sqlite3* db;
            ~Close() { sqlite3_close(db); }
        } close_other{other};
        sqlite3_busy_timeout(other, 5000);
        // The write lock from before the start: the program starts and reads, its writes wait.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const int exits = count_in_log("Application exiting");
        QProcess* zuxa = start_zuxa();
        ASSERT_TRUE(wait_until(
            [&] { return count_in_log("AI processing scheduler started") > exits; }, 15000))
            << app_log();
        if (exclusive) {
            // From now on its reads wait too: a lock kept past the commit is an exclusive one.
            ASSERT_EQ(sqlite3_exec(other,
                                   "COMMIT; PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; "
                                   "UPDATE speech_log SET ai_processed = 0; COMMIT",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(other);
        }
        key(*this, "ctrl+alt+x");
        // Each store call would hold the quit for its 5 s; the deadline is well under one.
        EXPECT_EQ(wait_for_exit(zuxa, 3000), 0) << app_log();
        const std::string log = app_log();
        EXPECT_GT(count_in_log("Application exiting"), exits) << log;
        EXPECT_EQ(log.find("Background work did not end in time"), std::string::npos) << log;
        EXPECT_EQ(log.find("Shutdown took too long"), std::string::npos) << log;
        EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The row waits for the next start.
    EXPECT_EQ(query(db_path(), "SELECT ai_processed FROM speech_log"),
              (std::vector<std::string>{"0"}));
}

// The service refuses the upgrade twice as busy and says when to come back: the panel says that
// the program waits as asked, and dictation then goes on.
TEST_F(DesktopFixture, ABusyServiceIsWaitedForAsItAsksAndThePanelSaysSo) {
    start_fakes(R"({"phrases": [{"text": "Through.", "at_seconds": 1.0}],
                    "connections": [
                        {"http_status": 429, "http_headers": {"Retry-After": "1"}},
                        {"http_status": 429, "http_headers": {"Retry-After": "1"}}]})",
                "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
    key(*this, "ctrl+alt+s");
    EXPECT_TRUE(wait_for_log("Recognized: Through.")) << app_log();
    EXPECT_EQ(
        count_in_log("Speech service busy (TooManyRequests): trying again in 1 s, as it asks"), 2)
        << app_log();
    EXPECT_EQ(count_in_log("Recognition canceled"), 0) << app_log();
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << console() << app_log();
}

// A refused key: the panel line names the code the README's troubleshooting names, and a
// service restart (1012, which Qt reports as 1002) before it does not end dictation.
TEST_F(DesktopFixture, ARestartIsSurvivedAndARefusedKeyIsNamed) {
    start_fakes(R"({"phrases": [{"text": "Survived.", "at_seconds": 1.0}],
                    "connections": [{"close_code": 1012, "close_after_audio_seconds": 0.5}]})",
                "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
    key(*this, "ctrl+alt+s");
    EXPECT_TRUE(wait_for_log("Recognized: Survived.")) << app_log();
    EXPECT_EQ(count_in_log("Recognition canceled"), 0) << app_log();
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << console() << app_log();

    start_fakes(R"({"key": "another-key"})", "[]");
    zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_until([&] { return count_in_log("Ctrl+Alt+X: Exit") == 2; }, 15000));
    key(*this, "ctrl+alt+s");
    EXPECT_TRUE(wait_for_log("Recognition canceled: AuthenticationFailure")) << app_log();
    screenshot("6-canceled-error-pill");
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << console() << app_log();
}

// A service that never answers the end of the audio: the final-phrase wait belongs to Stop
// only, so quitting while listening, or right after a stop, ends the process at once.
TEST_F(DesktopFixture, QuitEndsPromptlyWhenTheServiceNeverAnswersTheEndOfTheAudio) {
    start_fakes(
        R"({"connections": [{"ignore_end_of_audio": true}, {"ignore_end_of_audio": true}]})", "[]");
    start_microphone();
    for (const bool stop_first : {false, true}) {
        QProcess* zuxa = start_zuxa();
        ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
        ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
        const int ready_before = count_in_log("Ready to recognize speech");
        key(*this, "ctrl+alt+s");
        ASSERT_TRUE(wait_until(
            [&] { return count_in_log("Ready to recognize speech") > ready_before; }, 15000))
            << app_log();
        if (stop_first) key(*this, "ctrl+alt+s");
        QElapsedTimer timer;
        timer.start();
        key(*this, "ctrl+alt+x");
        // The final-phrase wait is 5 s; well under it means nothing waited for the service.
        EXPECT_EQ(wait_for_exit(zuxa, 3000), 0) << (stop_first ? "stopping" : "listening") << "\n"
                                                << console() << app_log();
        std::cout << "quit " << (stop_first ? "while stopping" : "while listening") << " took "
                  << timer.elapsed() << " ms" << std::endl;
    }
}

// A database from before the search index: the real program builds the index in the background
// after its start, and a quit in the middle of it ends promptly; the next start finishes it.
TEST_F(DesktopFixture, AnExistingDatabaseGetsItsSearchIndexInTheBackground) {
    start_fakes("[]", "[]");
    constexpr int ROWS = 30000;
    {
        Database old(db_path().toStdString(), {}, Database::DEFAULT_BUSY_TIMEOUT,
                     Database::Fts5::off);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_path().toStdString().c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO speech_log (speech_text, timestamp) VALUES "
                           "('an old invoice, number ' || ?1, '2024-01-02 10:00:00')",
                           -1, &stmt, nullptr);
        for (int i = 0; i < ROWS; ++i) {
            sqlite3_bind_int(stmt, 1, i);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const auto indexed = [&] {
        const auto n = query(db_path(),
                             "SELECT COUNT(*) FROM speech_log_fts WHERE speech_log_fts "
                             "MATCH 'invoice'");
        return n.empty() ? -1 : std::stoi(n.front());
    };
    const auto triggers = [&] {
        return query(db_path(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'");
    };

    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Building the search index of speech_log: 30000 rows")) << app_log();
    ASSERT_TRUE(wait_until([&] { return indexed() > 0; }, 15000)) << app_log();
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();

    if (triggers() != std::vector<std::string>{"9"}) {
        // Stopped half-way: the next start goes on from there.
        EXPECT_LT(indexed(), ROWS);
        zuxa = start_zuxa();
        ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
        EXPECT_TRUE(wait_until([&] { return triggers() == std::vector<std::string>{"9"}; }, 30000))
            << app_log();
        key(*this, "ctrl+alt+x");
        EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
    }
    EXPECT_EQ(indexed(), ROWS);
    EXPECT_EQ(query(db_path(), "SELECT COUNT(*) FROM search_index_build"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(count_in_log("Search index of speech_log built in "), 1) << app_log();
}

// The search index damaged while the program runs: the utterance is typed and saved all the
// same (nothing waits in a journal, the panel blames no database), and the next start builds
// the index anew.
TEST_F(DesktopFixture, ADamagedSearchIndexCostsNoUtterance) {
    start_fakes(PHRASE_SCRIPT, "[]");
    start_microphone();
    start_target();
    ASSERT_FALSE(target_window_id().empty());
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_path().toStdString().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db, "DELETE FROM speech_log_fts_data WHERE id = 10", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto saved = [&] {
        return query(db_path(), "SELECT speech_text FROM speech_log") ==
               std::vector<std::string>{"Hello world."};
    };
    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(
        wait_until([&] { return target_text().find("Hello world.") != std::string::npos; }, 20000))
        << app_log();
    EXPECT_TRUE(wait_until(saved, 10000)) << app_log();
    EXPECT_FALSE(QFile::exists(db_path() + QStringLiteral(".pending")));
    EXPECT_FALSE(QDir(root_.filePath(QStringLiteral("home/.zuxa"))).exists());
    EXPECT_EQ(count_in_log("Utterances are waiting"), 0) << app_log();
    EXPECT_EQ(count_in_log("WARNING - The search index of speech_log "), 1) << app_log();
    key(*this, "ctrl+alt+x");
    ASSERT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();

    zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    EXPECT_TRUE(wait_for_log("Search index of speech_log built in ")) << app_log();
    EXPECT_EQ(
        query(db_path(), "SELECT COUNT(*) FROM speech_log_fts WHERE speech_log_fts MATCH 'hello'"),
        std::vector<std::string>{"1"});
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
