// Hotkeys under Xvfb: xdotool sends the combination while a recording client has the focus.
#include "platform/global_hotkeys.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/desktop_helpers.h"
#include "platform/input_synthesizer.h"
#include "support/temp_dir.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;
using test::desktop_available;
using test::run;
using test::wait_until;

class GlobalHotkeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
        target_ = std::make_unique<test::TypingTarget>(dir_.path());
        hotkeys_ = create_global_hotkeys();
    }
    void TearDown() override {
        if (hotkeys_) hotkeys_->unregister_all();
    }
    // Types a sentinel through the focused target, so that everything sent before it arrived.
    std::string text_after_sentinel() {
        create_input_synthesizer()->type_text("#");
        wait_until([&] { return target_->text().find('#') != std::string::npos; });
        return target_->text();
    }
    bool target_saw_key(const std::string& keysym) {
        return target_->keys().find(keysym + " ") != std::string::npos;
    }

    test::TempDir dir_;
    std::unique_ptr<test::TypingTarget> target_;
    std::unique_ptr<GlobalHotkeys> hotkeys_;
};

TEST_F(GlobalHotkeysTest, FiresOnceOnReleaseAndTheTargetGetsNothing) {
    std::atomic<int> fired{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+s", [&] { ++fired; }, &error))
        << error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "ctrl+alt+m", [] {}, &error))
        << error;

    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt+s"}), 0);
    EXPECT_FALSE(wait_until([&] { return fired > 0; }, 300ms)) << "fired before the release";
    ASSERT_EQ(run({"xdotool", "keyup", "s", "alt", "ctrl"}), 0);
    EXPECT_TRUE(wait_until([&] { return fired > 0; }));

    EXPECT_EQ(text_after_sentinel(), "#");
    EXPECT_EQ(fired.load(), 1);
    EXPECT_FALSE(target_saw_key("s"));
}

TEST_F(GlobalHotkeysTest, FiresWithNumLockAndCapsLockOn) {
    std::atomic<int> fired{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { ++fired; }, &error))
        << error;
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        ASSERT_EQ(run({"xdotool", "key", lock}), 0);
        const int before = fired;
        ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+x"}), 0);
        EXPECT_TRUE(wait_until([&] { return fired == before + 1; })) << lock;
        ASSERT_EQ(run({"xdotool", "key", lock}), 0);
    }
    EXPECT_EQ(text_after_sentinel(), "#");
    EXPECT_FALSE(target_saw_key("x"));
}

TEST_F(GlobalHotkeysTest, AGrabHeldByAnotherProgramIsAnErrorWithAReason) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_g), ControlMask | Mod1Mask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    std::string error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+g", [] {}, &error));
    EXPECT_NE(error.find("already grabbed by another program"), std::string::npos) << error;
    // The failure leaves the facility working.
    EXPECT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+h", [] {}, &error))
        << error;
    XCloseDisplay(other);
}

TEST_F(GlobalHotkeysTest, ACombinationHeldElsewhereLeavesTheOthersFiring) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_s), ControlMask | Mod1Mask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    std::atomic<int> toggled{0}, quit{0};
    std::string error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+s", [] {}, &error));
    EXPECT_EQ(error, "Ctrl+Alt+S is already grabbed by another program");
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++toggled; }, &error))
        << error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { ++quit; }, &error))
        << error;
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+x"}), 0);
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(wait_until([&] { return quit == 1 && toggled == 1; }));
    XCloseDisplay(other);
}

TEST_F(GlobalHotkeysTest, BadCombinationsAreRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>", [] {}, &error));
    EXPECT_NE(error.find("no key"), std::string::npos) << error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "ctrl+alt+nosuchkey", [] {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(GlobalHotkeysTest, UnregisterAllReleasesTheKeysAndAllowsNewRegistrations) {
    std::atomic<int> fired{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++fired; }, &error))
        << error;
    hotkeys_->unregister_all();
    hotkeys_->unregister_all();  // twice is fine

    // The combination reaches the focused window again.
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+m"}), 0);
    text_after_sentinel();
    EXPECT_TRUE(target_saw_key("m"));
    EXPECT_EQ(fired.load(), 0);

    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++fired; }, &error))
        << error;
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(wait_until([&] { return fired == 1; }));
}

TEST_F(GlobalHotkeysTest, AnActionMayRemoveAllHotkeys) {
    std::atomic<bool> done{false};
    std::string error;
    GlobalHotkeys* hotkeys = hotkeys_.get();
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+q", [&] { hotkeys->unregister_all(), done = true; }, &error))
        << error;
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+q"}), 0);
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    EXPECT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+q", [] {}, &error))
        << error;
}

}  // namespace
}  // namespace zuxa::platform
