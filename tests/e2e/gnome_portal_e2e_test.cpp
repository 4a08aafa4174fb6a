// The real zuxa binary on the private GNOME desktop (scripts/test-gnome-desktop inside
// scripts/test-desktop, for the microphone) where Mutter's own remote desktop is out of its
// reach: its session bus is a private one with the installed desktop portal on it, whose
// RemoteDesktop back end (fake_remote_desktop_portal) passes the keys on to Mutter, as GNOME's
// own back end does. What it hears arrives in a native Wayland window.
#include <gtest/gtest.h>

#include <QProcess>
#include <cstdlib>
#include <string>

#include "e2e/desktop_fixture.h"
#include "platform/private_portal.h"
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
