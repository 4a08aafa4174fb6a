// The low-level hooks under Wine. A key from the X server (xdotool on the host) is what Wine
// sees as the user's own; SendInput without Zuxa's mark is another program typing; the
// synthesizer's keys are Zuxa's and must never be reported.
#include "platform/win32/win32_user_input_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/input_synthesizer.h"
#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

using test::pump_until;

class Win32UserInputWatcherTest : public ::testing::Test {
  protected:
    // Wine sees the X server's keys only while one of its windows has the focus.
    test::EditWindow target{L"zuxa input watcher target"};
    std::atomic<int> reported{0};
    Win32UserInputWatcher watcher{[this] { ++reported; }};
};

TEST_F(Win32UserInputWatcherTest, ZuxasOwnKeysAreSeenButNotReported) {
    auto input = create_input_synthesizer();
    input->type_text("ab");
    input->press_key("backspace");
    ASSERT_EQ(target.wait_for_text("a"), "a");
    ASSERT_TRUE(pump_until([&] { return watcher.presses_seen() >= 3; }));
    EXPECT_EQ(reported.load(), 0);
}

TEST_F(Win32UserInputWatcherTest, AnotherProgramsInjectedKeyIsReported) {
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_SHIFT;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
    EXPECT_TRUE(pump_until([&] { return reported.load() >= 1; }));
}

TEST_F(Win32UserInputWatcherTest, TheUsersKeysAndButtonsAreReported) {
    ASSERT_TRUE(target.focus());
    ASSERT_EQ(test::run_host_program({"/usr/bin/xdotool", "key", "shift"}), 0);
    ASSERT_TRUE(pump_until([&] { return reported.load() >= 1; }));
    // Over the window: Wine hears of a click only when it lands on one of its own.
    RECT area{};
    ASSERT_TRUE(GetWindowRect(target.edit(), &area));
    ASSERT_EQ(test::run_host_program({"/usr/bin/xdotool", "mousemove",
                                      std::to_string((area.left + area.right) / 2),
                                      std::to_string((area.top + area.bottom) / 2), "click", "1"}),
              0);
    EXPECT_TRUE(pump_until([&] { return reported.load() >= 2; }));
}

TEST(Win32OwnInput, OnlyInjectedEventsWithTheMarkAreZuxas) {
    const std::uintptr_t mark = Win32UserInputWatcher::OWN_INPUT_MARK;
    EXPECT_TRUE(Win32UserInputWatcher::is_own_input(true, mark));
    EXPECT_FALSE(Win32UserInputWatcher::is_own_input(false, mark));  // a device claiming it
    EXPECT_FALSE(Win32UserInputWatcher::is_own_input(true, 0));
    EXPECT_FALSE(Win32UserInputWatcher::is_own_input(false, 0));
}

}  // namespace
}  // namespace zuxa::platform
