/*
 * Runs the same hotkey cases against each back end through the two halves the fixture holds: the
 * desktop driver, which presses keys and reports what the focused window received, and the hotkeys
 * under test. A case registers combinations with actions that bump a counter, presses keys through
 * the driver, then waits on the counter, since an action may run later than the press. Where it
 * matters, the case also checks that the window did or did not get the key.
 */
#include "support/hotkey_behaviours.h"

#include <atomic>

namespace zuxa::test {

using namespace std::chrono_literals;

// The skip in the base SetUp only returns from that function, so this one still runs on; the check
// on desktop_ keeps hotkeys from being created where there is no desktop.
void HotkeyBehaviour::SetUp() {
    DesktopCases::SetUp();
    if (desktop_) hotkeys_ = platform::create_global_hotkeys();
}

// Runs after a skipped SetUp too, when hotkeys_ is still null.
void HotkeyBehaviour::TearDown() {
    if (hotkeys_) hotkeys_->unregister_all();
}

TEST_P(HotkeyBehaviour, EachFiresOnceOnReleaseAndTheFocusedWindowGetsNothing) {
    // Atomic, so that an action may count from a thread other than the test's.
    std::atomic<int> s{0}, m{0}, x{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+s", [&] { ++s; }, &error))
        << error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "ctrl+alt+m", [&] { ++m; }, &error))
        << error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { ++x; }, &error))
        << error;

    ASSERT_TRUE(desktop_->hold("ctrl+alt+s"));
    // This wait is meant to time out: a passing run spends the full 300 ms here with the keys held
    // down.
    EXPECT_FALSE(wait([&] { return s > 0; }, 300ms)) << "fired before the release";
    ASSERT_TRUE(desktop_->release({"s", "alt", "ctrl"}));
    EXPECT_TRUE(wait([&] { return s > 0; }));

    // One at a time: Wine may reorder keys pressed back to back, splitting a combination.
    ASSERT_TRUE(desktop_->press("ctrl+alt+m"));
    EXPECT_TRUE(wait([&] { return m > 0; }));
    ASSERT_TRUE(desktop_->press("ctrl+alt+x"));
    EXPECT_TRUE(wait([&] { return x > 0; }));

    // Settling first lets every key pressed so far reach the window, so the checks after it do not
    // pass merely because a key is still on its way.
    EXPECT_EQ(desktop_->settled_text(), "");
    EXPECT_EQ(s.load(), 1);
    EXPECT_EQ(m.load(), 1);
    EXPECT_EQ(x.load(), 1);
    EXPECT_FALSE(desktop_->window_saw('s')) << desktop_->keys_seen();
    EXPECT_FALSE(desktop_->window_saw('m')) << desktop_->keys_seen();
    EXPECT_FALSE(desktop_->window_saw('x')) << desktop_->keys_seen();
}

// The lock keys' states take no part in a combination.
TEST_P(HotkeyBehaviour, FiresWithNumLockAndCapsLockOn) {
    std::atomic<int> fired{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { ++fired; }, &error))
        << error;
    // The first press turns the lock on and the last one turns it off, so each lock is tried
    // alone. `before` is 0 in the first round and 1 in the second, as the count carries over.
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        ASSERT_TRUE(desktop_->press(lock));
        const int before = fired;
        ASSERT_TRUE(desktop_->press("ctrl+alt+x"));
        EXPECT_TRUE(wait([&] { return fired == before + 1; })) << lock;
        ASSERT_TRUE(desktop_->press(lock));
    }
    EXPECT_EQ(desktop_->settled_text(), "");
    EXPECT_FALSE(desktop_->window_saw('x')) << desktop_->keys_seen();
}

TEST_P(HotkeyBehaviour, ACombinationHeldByAnotherProgramIsAnErrorWithAReason) {
    // The other program's hold lasts as long as this object, so it must stay in scope until the
    // end of the case.
    const auto held = desktop_->hold_elsewhere('g');
    ASSERT_TRUE(held);
    std::string error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+g", [] {}, &error));
    EXPECT_EQ(error, desktop_->held_elsewhere_error("Ctrl+Alt+G"));
    // The failure leaves the facility working.
    std::atomic<int> fired{0};
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+h", [&] { ++fired; }, &error))
        << error;
    ASSERT_TRUE(desktop_->press("ctrl+alt+h"));
    EXPECT_TRUE(wait([&] { return fired == 1; })) << desktop_->keys_seen();
}

TEST_P(HotkeyBehaviour, ACombinationHeldElsewhereLeavesTheOthersFiring) {
    const auto held = desktop_->hold_elsewhere('s');
    ASSERT_TRUE(held);
    std::atomic<int> toggled{0}, quit{0};
    std::string error_s, error_m, error_x;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+s", [] {}, &error_s));
    EXPECT_EQ(error_s, desktop_->held_elsewhere_error("Ctrl+Alt+S"));
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++toggled; }, &error_m))
        << error_m;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { ++quit; }, &error_x))
        << error_x;
    ASSERT_TRUE(desktop_->press("ctrl+alt+x"));
    EXPECT_TRUE(wait([&] { return quit == 1; })) << desktop_->keys_seen();
    ASSERT_TRUE(desktop_->press("ctrl+alt+m"));
    EXPECT_TRUE(wait([&] { return toggled == 1; })) << desktop_->keys_seen();
}

TEST_P(HotkeyBehaviour, BadCombinationsAreRefusedWithAReason) {
    std::string error;
    // Modifiers alone make no combination; the reason must say that the key is missing.
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>", [] {}, &error));
    EXPECT_NE(error.find("no key"), std::string::npos) << error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "ctrl+alt+nosuchkey", [] {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_P(HotkeyBehaviour, UnregisterAllGivesTheKeysBackAndAllowsNewRegistrations) {
    std::atomic<int> fired{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++fired; }, &error))
        << error;
    hotkeys_->unregister_all();
    hotkeys_->unregister_all();  // twice is fine

    // The combination reaches the focused window again.
    ASSERT_TRUE(desktop_->press("ctrl+alt+m"));
    // Waiting for the window to see the key comes before the check on `fired`, so the zero is read
    // after the press has had its effect.
    EXPECT_TRUE(wait([&] { return desktop_->window_saw('m'); })) << desktop_->keys_seen();
    EXPECT_EQ(fired.load(), 0);

    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++fired; }, &error))
        << error;
    ASSERT_TRUE(desktop_->press("ctrl+alt+m"));
    EXPECT_TRUE(wait([&] { return fired == 1; }));
}

// The action removes its own registration while it is running. `done` is set only after
// unregister_all has returned, so the wait fails if that call blocks on the action it was called
// from. The action still uses its captures afterwards, so a back end must keep it alive until it
// returns.
TEST_P(HotkeyBehaviour, AnActionMayRemoveAllHotkeys) {
    std::atomic<bool> done{false};
    std::string error;
    platform::GlobalHotkeys* hotkeys = hotkeys_.get();
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { hotkeys->unregister_all(), done = true; }, &error))
        << error;
    ASSERT_TRUE(desktop_->press("ctrl+alt+x"));
    EXPECT_TRUE(wait([&] { return done.load(); }));
    EXPECT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [] {}, &error))
        << error;
}

}  // namespace zuxa::test
