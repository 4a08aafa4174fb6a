// The user's own presses under Xvfb. Xvfb has no input device but XTest's, so every press here
// is synthetic: the watcher must count each one and report none, and report them all once told
// that no device injects.
#include "platform/x11/x11_user_input_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/desktop_helpers.h"
#include "platform/user_input_watcher.h"

namespace zuxa::platform {
namespace {

using test::desktop_available;
using test::run;
using test::wait_until;

struct DeviceCase {
    const char* name;
    bool injecting;
};

class DeviceNames : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceNames, OnlyXTestsDevicesInject) {
    EXPECT_EQ(X11UserInputWatcher::is_injecting_device(GetParam().name), GetParam().injecting);
}

INSTANTIATE_TEST_SUITE_P(
    X11, DeviceNames,
    ::testing::Values(DeviceCase{"Virtual core XTEST keyboard", true},
                      DeviceCase{"Virtual core XTEST pointer", true},
                      DeviceCase{"second XTEST keyboard", true},  // another master's
                      DeviceCase{"AT Translated Set 2 keyboard", false},
                      DeviceCase{"Logitech USB Receiver", false},
                      DeviceCase{"xwayland-keyboard:16", false},
                      DeviceCase{"Virtual core keyboard", false},
                      DeviceCase{"XTEST pointer tablet", false}, DeviceCase{"", false}));

// A key and a button through XTest, as any other program would send them.
bool press_key_and_button() {
    return run({"xdotool", "key", "shift"}) == 0 && run({"xdotool", "click", "1"}) == 0;
}

TEST(X11UserInputWatcher, CountsXTestPressesButNeverReportsThem) {
    if (!desktop_available()) GTEST_SKIP() << "needs the test desktop";
    std::atomic<int> reported{0};
    X11UserInputWatcher watcher([&] { ++reported; });
    ASSERT_TRUE(press_key_and_button());
    ASSERT_TRUE(wait_until([&] { return watcher.presses_seen() >= 2; }));
    EXPECT_EQ(reported.load(), 0);
}

TEST(X11UserInputWatcher, ReportsEveryPressFromADeviceThatDoesNotInject) {
    if (!desktop_available()) GTEST_SKIP() << "needs the test desktop";
    std::atomic<int> reported{0};
    X11UserInputWatcher watcher([&] { ++reported; }, [](std::string_view) { return false; });
    ASSERT_TRUE(press_key_and_button());
    EXPECT_TRUE(wait_until([&] { return reported.load() >= 2; }));
}

TEST(X11UserInputWatcher, WithoutADisplayTheSessionGetsOneThatWatchesNothing) {
    const char* display = std::getenv("DISPLAY");
    const std::optional<std::string> saved =
        display ? std::optional<std::string>(display) : std::nullopt;
    ::setenv("DISPLAY", ":98765", 1);
    const auto watcher = create_user_input_watcher([] {});
    EXPECT_THROW(X11UserInputWatcher([] {}), std::runtime_error);
    if (saved) {
        ::setenv("DISPLAY", saved->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    EXPECT_FALSE(watcher->watching());
}

}  // namespace
}  // namespace zuxa::platform
