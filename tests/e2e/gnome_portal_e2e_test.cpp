// The real zuxa binary on the private GNOME desktop (scripts/test-gnome-desktop inside
// scripts/test-desktop, for the microphone) where Mutter's own remote desktop is out of its
// reach: its session bus is a private one with the installed desktop portal on it, whose
// RemoteDesktop back end (fake_remote_desktop_portal) passes the keys on to Mutter, as GNOME's
// own back end does. What it hears arrives in a native Wayland window.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/desktop_fixture.h"
#include "platform/private_portal.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland_target.h"

namespace zuxa::e2e {
namespace {

class GnomePortalDesktop : public DesktopFixture {
  public:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_GNOME") || !std::getenv("ZUXA_X11_DISPLAY")) {
            GTEST_SKIP() << "needs scripts/test-gnome-desktop inside scripts/test-desktop";
        }
        // The fixture's own tools are X11 ones; the program gets no X display.
        ::setenv("DISPLAY", std::getenv("ZUXA_X11_DISPLAY"), 1);
        DesktopFixture::SetUp();
    }
};

// The phrases the program recorded.
std::vector<std::string> recorded(const QString& db) {
    std::vector<std::string> texts;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.toStdString().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(handle, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT speech_text FROM speech_log", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(stmt, 0);
                texts.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return texts;
}

bool has_line(const test::PrivatePortal& portal, const std::string& line) {
    const auto record = portal.record();
    return std::find(record.begin(), record.end(), line) != record.end();
}

// Where the user has not answered the dialog yet: the program's window on the X display, where
// xdotool sees it, and its session bus the private one.
class GnomePortalDialog : public GnomePortalDesktop {
  public:
    QProcess* start_on(const test::PrivatePortal& portal) {
        return start_zuxa(true, [&](QProcessEnvironment& env) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QString::fromStdString(portal.address()));
            env.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(std::getenv("DISPLAY")));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        });
    }
};

// The window shows while the desktop's dialog waits for the user; a phrase said meanwhile is
// recorded, waits, and is typed into the native window once the user allows typing.
TEST_F(GnomePortalDialog, TheWindowShowsWhileTheDialogIsOpenAndThePhraseGoesOnceAnswered) {
    test::PrivatePortal portal({"--forward-to", std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                test::PrivatePortal::ANSWER_LATER});
    const std::string expected = "Typed once the user allowed it.";
    start_fakes(R"([{"text": "Typed once the user allowed it.", "at_seconds": 1.0}])", "[]");
    start_microphone();
    QProcess* zuxa = start_on(portal);
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << "no window while the dialog is open\n"
                                                     << app_log();
    EXPECT_TRUE(wait_until([&] { return has_line(portal, "dialog"); }, 15000))
        << ::testing::PrintToString(portal.record());
    EXPECT_FALSE(has_line(portal, "start devices=3 token=-"));
    ASSERT_TRUE(wait_for_log(
        "Typing through the remote-desktop portal (org.freedesktop.portal.RemoteDesktop); "
        "refused: the Wayland virtual keyboard (zwp_virtual_keyboard_v1)"))
        << app_log();

    // A keyboard of Mutter's own, so that the target has the focus before the portal's comes.
    const auto keyboard = platform::create_mutter_remote_desktop_synthesizer();
    test::WaylandTarget target(ZUXA_WAYLAND_TARGET);
    const VerbRun toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    ASSERT_TRUE(wait_until([&] { return recorded(db_path()) == std::vector{expected}; }, 30000))
        << app_log();
    EXPECT_EQ(target.text(), "") << "typed before the user answered";
    EXPECT_TRUE(main_window_visible(zuxa));

    portal.answer_dialog();
    EXPECT_TRUE(wait_until([&] { return target.text() == expected; }, 30000))
        << target.text() << "\n"
        << app_log();
    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

// A quit while the dialog is open, a phrase waiting for it: the program ends at once, of itself
// (not cut short by its shutdown limit), and the portal's session goes with it.
TEST_F(GnomePortalDialog, AQuitWhileTheDialogIsOpenEndsAtOnce) {
    test::PrivatePortal portal({test::PrivatePortal::ANSWER_LATER});
    start_fakes(R"([{"text": "Never typed.", "at_seconds": 1.0}])", "[]");
    start_microphone();
    QProcess* zuxa = start_on(portal);
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_until([&] { return has_line(portal, "dialog"); }, 15000));
    const VerbRun toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    ASSERT_TRUE(wait_until([&] { return recorded(db_path()).size() == 1; }, 30000)) << app_log();

    const VerbRun quit = run_zuxa({QStringLiteral("quit")}, work_dir());
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
    EXPECT_EQ(count_in_log("Shutdown took too long"), 0) << app_log();
    EXPECT_TRUE(wait_until([&] { return has_line(portal, "closed"); }, 10000))
        << ::testing::PrintToString(portal.record());
    EXPECT_TRUE(portal.keys().empty());
}

TEST_F(GnomePortalDesktop, APhraseArrivesThroughThePortalInANativeWindow) {
    // Mutter's keyboard is plugged in by the back end's session: the target gets the focus
    // once it is.
    test::PrivatePortal portal({"--forward-to", std::getenv("DBUS_SESSION_BUS_ADDRESS")});
    start_fakes(R"([{"text": "Typed through the portal, 42 times!", "at_seconds": 3.0}])", "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa(true, [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromStdString(portal.address()));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    ASSERT_TRUE(wait_for_log(
        "Typing through the remote-desktop portal (org.freedesktop.portal.RemoteDesktop); "
        "refused: the Wayland virtual keyboard (zwp_virtual_keyboard_v1)"))
        << app_log();
    EXPECT_TRUE(wait_for_log("GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop): "))
        << app_log();
    test::WaylandTarget target(ZUXA_WAYLAND_TARGET);

    const VerbRun toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    ASSERT_TRUE(wait_for_log("Microphone opened")) << app_log();
    const std::string expected = "Typed through the portal, 42 times!";
    EXPECT_TRUE(wait_until([&] { return target.text() == expected; }, 30000))
        << target.text() << "\n"
        << app_log();

    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
