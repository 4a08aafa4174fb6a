// The real zuxa binary on the private Wayland desktop (scripts/test-wayland-desktop inside
// scripts/test-desktop): its window on XWayland, what it hears typed into a native Wayland window
// through the compositor's virtual keyboard.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <cstdlib>
#include <functional>
#include <string>

#include "e2e/desktop_fixture.h"
#include "platform/private_shortcuts_portal.h"
#include "platform/wayland_target.h"

namespace zuxa::e2e {
namespace {

class WaylandDesktop : public DesktopFixture {
  public:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_WAYLAND")) {
            GTEST_SKIP() << "needs scripts/test-wayland-desktop";
        }
        DesktopFixture::SetUp();
    }
    // The toolkit could draw the window on Wayland itself: without its Wayland plugin the
    // window would go through X11 whatever the program chose.
    static bool toolkit_can_draw_on_wayland() {
        QStringList folders = qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'));
        folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
        for (const QString& folder : folders) {
            if (!folder.isEmpty() && QFile::exists(QDir(folder).filePath(
                                         QStringLiteral("platforms/libqwayland-generic.so"))))
                return true;
        }
        return false;
    }
    // Which protocol the compositor has the window of that title on ("xwayland", "xdg_shell");
    // empty while it has none.
    std::string sway_window_shell(const std::string& title) {
        const std::string tree =
            run(QStringLiteral("swaymsg"),
                {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
        const std::function<std::string(const QJsonObject&)> find =
            [&](const QJsonObject& node) -> std::string {
            if (node.value(QStringLiteral("name")).toString().toStdString() == title &&
                node.contains(QStringLiteral("shell")))
                return node.value(QStringLiteral("shell")).toString().toStdString();
            for (const char* key : {"nodes", "floating_nodes"}) {
                for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) {
                    const std::string shell = find(child.toObject());
                    if (!shell.empty()) return shell;
                }
            }
            return {};
        };
        return find(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object());
    }
    // Gives a window the focus through the compositor, which decides it on Wayland.
    bool focus(const std::string& criteria) {
        const std::string command = "swaymsg -q '" + criteria + " focus'";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(WaylandDesktop, APhraseArrivesExactlyInANativeWindow) {
    start_fakes(R"([{"text": "Grüße aus Köln, señor — Привет 😀", "at_seconds": 4.0}])", "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();
    EXPECT_TRUE(
        wait_for_log("Typing through the Wayland virtual keyboard (zwp_virtual_keyboard_v1)"))
        << app_log();

    test::WaylandTarget target(ZUXA_WAYLAND_TARGET);
    // The hotkey is an X11 grab: it works while a window on XWayland has the focus (the main
    // window never takes it).
    QProcess* x_window = new QProcess;
    processes_.emplace_back(x_window);
    x_window->start(QStringLiteral(ZUXA_TYPING_TARGET), {root_.filePath(QStringLiteral("x"))});
    ASSERT_TRUE(
        wait_until([&] { return QFile::exists(root_.filePath(QStringLiteral("x.ready"))); }, 10000))
        << "the XWayland window never got the focus";
    QFile ready(root_.filePath(QStringLiteral("x.ready")));
    ASSERT_TRUE(ready.open(QIODevice::ReadOnly));
    const std::string x_id = ready.readAll().trimmed().toStdString();
    ASSERT_TRUE(wait_until([&] { return focused_window() == x_id; }, 10000))
        << focused_window() << " has the X focus, not " << x_id;
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")});
    ASSERT_TRUE(wait_for_log("Microphone opened")) << app_log();
    ASSERT_TRUE(focus("[app_id=\"zuxa-typing-target\"]"));

    const std::string expected = "Grüße aus Köln, señor — Привет 😀";
    EXPECT_TRUE(wait_until([&] { return target.text() == expected; }, 30000))
        << target.text() << "\n"
        << app_log();

    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

// Where no grab reaches, the desktop's own shortcut runs `zuxa toggle`; here the test runs it:
// listening starts, the phrase reaches the native window, and `zuxa quit` ends the program.
TEST_F(WaylandDesktop, TheRemoteCommandsDriveItWhileANativeWindowHasTheFocus) {
    start_fakes(R"([{"text": "Über die Brücke 😀", "at_seconds": 2.0}])", "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(
        wait_for_log("Typing through the Wayland virtual keyboard (zwp_virtual_keyboard_v1)"))
        << app_log();
    test::WaylandTarget target(ZUXA_WAYLAND_TARGET);
    ASSERT_TRUE(focus("[app_id=\"zuxa-typing-target\"]"));

    const VerbRun toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    ASSERT_TRUE(wait_for_log("Microphone opened")) << app_log();
    EXPECT_TRUE(wait_until([&] { return target.text() == "Über die Brücke 😀"; }, 30000))
        << target.text() << "\n"
        << app_log();

    const VerbRun quit = run_zuxa({QStringLiteral("quit")}, work_dir());
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

// With XWayland the window goes through X11, where it may stay on top, take no focus and keep
// its place, though the toolkit would draw it on Wayland by itself.
TEST_F(WaylandDesktop, TheWindowGoesThroughXWaylandWhereThereIsOne) {
    ASSERT_TRUE(toolkit_can_draw_on_wayland())
        << "Qt's Wayland platform plugin is missing (package qt6-wayland, scripts/install-deps)";
    QProcess* zuxa = start_zuxa(
        true, [](QProcessEnvironment& env) { env.remove(QStringLiteral("QT_QPA_PLATFORM")); });
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    EXPECT_TRUE(wait_for_log("Window through XWayland (X11)")) << app_log();
    // The compositor learns the X window's title a moment after X shows it.
    EXPECT_TRUE(wait_until([&] { return !sway_window_shell("Dictoro").empty(); }, 15000));
    EXPECT_EQ(sway_window_shell("Dictoro"), "xwayland");
    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

// Without XWayland the window is a native one, and the log says what that costs.
TEST_F(WaylandDesktop, WithoutXWaylandTheWindowIsANativeOne) {
    ASSERT_TRUE(toolkit_can_draw_on_wayland())
        << "Qt's Wayland platform plugin is missing (package qt6-wayland, scripts/install-deps)";
    QProcess* zuxa = start_zuxa(true, [](QProcessEnvironment& env) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
    });
    EXPECT_TRUE(wait_until([&] { return !sway_window_shell("Dictoro").empty(); }, 15000))
        << app_log();
    EXPECT_EQ(sway_window_shell("Dictoro"), "xdg_shell");
    EXPECT_TRUE(wait_for_log("Window as a native Wayland window (no XWayland here)")) << app_log();
    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

// A desktop with the GlobalShortcuts portal binds the hotkeys itself: the toggle starts listening
// while a native Wayland window has the focus, where no X11 grab reaches.
TEST_F(WaylandDesktop, ThePortalsToggleShortcutStartsListeningInANativeWindow) {
    test::PrivateShortcutsPortal portal;
    ASSERT_EQ(portal.problem(), "");
    start_fakes(R"([{"text": "Straight through the portal", "at_seconds": 4.0}])", "[]");
    start_microphone();
    QProcess* zuxa = start_zuxa(true, [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromStdString(portal.address()));
    });
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    test::WaylandTarget target(ZUXA_WAYLAND_TARGET);
    ASSERT_TRUE(
        wait_for_log("Hotkeys through the GlobalShortcuts portal "
                     "(org.freedesktop.portal.GlobalShortcuts)"))
        << app_log() << portal.logs();
    ASSERT_TRUE(wait_for_log("CTRL+ALT+s: Start/Stop")) << app_log();
    EXPECT_EQ(portal.bound(),
              "toggle_listening|Start/Stop|CTRL+ALT+s\n"
              "toggle_window|Minimize/Restore|CTRL+ALT+m\n"
              "quit|Exit|CTRL+ALT+x\n");
    ASSERT_TRUE(focus("[app_id=\"zuxa-typing-target\"]"));

    ASSERT_TRUE(portal.press("toggle_listening") && portal.release("toggle_listening"));
    ASSERT_TRUE(wait_for_log("Microphone opened")) << app_log();
    EXPECT_TRUE(wait_until([&] { return target.text() == "Straight through the portal"; }, 30000))
        << target.text() << "\n"
        << app_log();
    EXPECT_EQ(count_in_log("Microphone opened"), 1) << app_log();

    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
