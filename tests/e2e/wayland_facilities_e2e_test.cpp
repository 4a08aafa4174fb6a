// The real zuxa binary on the private Wayland desktop: each utterance recorded with the windows
// the compositor lists, and read-aloud speaking the primary selection a native client holds,
// with the clipboard left as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/desktop_fixture.h"
#include "platform/wayland_target.h"

namespace zuxa::e2e {
namespace {

std::string read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// The applications recorded with the utterance `text`; empty when there is no such row yet.
std::string applications_of(const QString& db_path, const std::string& text) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT application_name FROM speech_log WHERE speech_text = ?",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
                out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

class WaylandFacilities : public DesktopFixture {
  public:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_WAYLAND")) {
            GTEST_SKIP() << "needs scripts/test-wayland-desktop";
        }
        DesktopFixture::SetUp();
    }
    // wl-copy owning a selection for the rest of the test.
    void own(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("wl-copy"),
                       QStringList{QStringLiteral("--foreground")} + arguments);
        processes_.push_back(std::move(process));
    }
    std::string paste(const QStringList& arguments) {
        return run(QStringLiteral("wl-paste"),
                   QStringList{QStringLiteral("--no-newline")} + arguments);
    }
};

const char* const SELECTED = "Wayland-selected: Grüße aus Köln — 42 € 😀";
const char* const SAID = "Hello from a Wayland desktop.";

TEST_F(WaylandFacilities, UtterancesRecordTheListedWindowsAndReadAloudSpeaksThePrimarySelection) {
    own({QStringLiteral("clipboard before")});
    own({QStringLiteral("--primary"), QString::fromUtf8(SELECTED)});
    ASSERT_TRUE(
        wait_until([&] { return paste({QStringLiteral("--primary")}) == SELECTED; }, 10000));
    ASSERT_TRUE(wait_until([&] { return paste({}) == "clipboard before"; }, 10000));

    start_fakes(R"([{"text": "Hello from a Wayland desktop.", "at_seconds": 4.0},
                    {"text": "Zuxa, read the selection.", "at_seconds": 7.0}])",
                "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();

    test::WaylandTarget target(ZUXA_WAYLAND_TARGET);
    // The hotkey is an X11 grab: it works while a window on XWayland has the focus.
    QProcess* x_window = new QProcess;
    processes_.emplace_back(x_window);
    x_window->start(QStringLiteral(ZUXA_TYPING_TARGET), {root_.filePath(QStringLiteral("x"))});
    ASSERT_TRUE(wait_until([&] { return QFile::exists(root_.filePath(QStringLiteral("x.ready"))); },
                           10000));
    // X gives the window its focus before sway gives XWayland the keyboard: until then the grab
    // hears nothing.
    ASSERT_TRUE(wait_until(
        [] {
            return std::system(
                       "swaymsg -r -t get_tree | jq -e '[.. | objects | select(.focused "
                       "== true and .shell == \"xwayland\")] | length > 0' "
                       ">/dev/null") == 0;
        },
        10000))
        << "sway never gave the XWayland window the keyboard";
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")});
    ASSERT_TRUE(wait_for_log("Microphone opened")) << app_log();
    ASSERT_EQ(std::system("swaymsg -q '[app_id=\"zuxa-typing-target\"] focus'"), 0);

    ASSERT_TRUE(wait_for_log("Command: Spoke selected text", 30000)) << app_log();
    const QString events = root_.filePath(QStringLiteral("speech_events.jsonl"));
    EXPECT_TRUE(
        wait_until([&] { return read_file(events).find(SELECTED) != std::string::npos; }, 10000))
        << read_file(events);
    EXPECT_TRUE(wait_for_log(
        "Selection read through the Wayland data-control protocol (zwlr_data_control_manager_v1)"))
        << app_log();
    EXPECT_TRUE(wait_for_log(
        "Open applications through the Wayland window list (zwlr_foreign_toplevel_manager_v1)"))
        << app_log();

    // The native window and the XWayland one, by the names the compositor gives them.
    const std::string applications = applications_of(db_path(), SAID);
    EXPECT_NE(applications.find("zuxa-typing-target"), std::string::npos) << applications;
    EXPECT_NE(applications.find("TypingTarget"), std::string::npos) << applications;
    EXPECT_EQ(target.wait_for_text(SAID), SAID);
    EXPECT_EQ(paste({}), "clipboard before");

    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
