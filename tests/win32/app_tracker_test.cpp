// The open-application snapshot under Wine: windows and processes the test started.
#include "platform/app_tracker.h"

#include <gtest/gtest.h>

#include "platform/os_processes.h"
#include "text/ascii.h"
#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

// Checks the open-application snapshot against processes the test starts itself, so the expected
// names are known beforehand. The first test goes by windows: a helper with a titled window must
// appear in the list, and once a windowless helper takes its place the name must go. The second
// calls the process-list path directly and compares it with the raw process names; the third looks
// up single process ids. Results are polled with pump_until, because a child process shows up some
// time after it is started.
bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + ", ";
    return out;
}

TEST(Win32AppTrackerTest, AProcessWithAVisibleWindowIsNamedWithoutExe) {
    AppTracker tracker;
    ASSERT_EQ(tracker.os_type, "windows");
    EXPECT_FALSE(has(tracker.get_all_open_applications(), "win32_helper"));

    std::optional<test::ChildProcess> helper;
    helper.emplace(L"\"" + test::helper_program() + L"\" window \"zuxa snapshot\"");
    // Finding the window by its title first tells a helper that never came up from a tracker that
    // overlooks it.
    ASSERT_TRUE(test::pump_until([] { return FindWindowW(nullptr, L"zuxa snapshot") != nullptr; }));
    std::vector<std::string> names;
    EXPECT_TRUE(test::pump_until([&] {
        names = tracker.get_all_open_applications();
        return has(names, "win32_helper");
    })) << joined(names);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // In a sorted list equal names stand side by side, so adjacent_find reaching the end means
    // that there are no duplicates.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const auto& name : names) EXPECT_EQ(name.find(".exe"), std::string::npos) << name;

    // A process without a visible window is not an open application.
    helper.emplace(L"\"" + test::helper_program() + L"\" sleep 20000");
    EXPECT_TRUE(test::pump_until([&] {
        names = tracker.get_all_open_applications();
        return !has(names, "win32_helper");
    })) << joined(names);
}

TEST(Win32AppTrackerTest, TheProcessListFallbackLeavesOutTheSystemNames) {
    test::ChildProcess helper(L"\"" + test::helper_program() + L"\" sleep 20000");
    const auto processes = list_process_names();
    ASSERT_TRUE(processes);
    // Wine runs some of the system processes of the list, as Windows does.
    EXPECT_TRUE(has(*processes, "services.exe")) << joined(*processes);
    EXPECT_TRUE(has(*processes, "explorer.exe")) << joined(*processes);

    AppTracker tracker;
    std::vector<std::string> names;
    EXPECT_TRUE(test::pump_until([&] {
        names = tracker._get_windows_apps_via_processes();
        return has(names, "win32_helper");
    })) << joined(names);
    EXPECT_TRUE(has(names, "win32_platform_test"));
    for (const auto& name : names) {
        // has() compares exactly, case included, hence the lower-casing before the lookup.
        EXPECT_FALSE(has(AppTracker::WINDOWS_SYSTEM_PROCESSES, text::to_lower_ascii(name))) << name;
        EXPECT_EQ(name.find(".exe"), std::string::npos) << name;
    }
    // Both ran a moment ago, as the raw list above showed, so their absence here is the work of
    // the filter.
    EXPECT_FALSE(has(names, "services"));
    EXPECT_FALSE(has(names, "explorer"));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(Win32AppTrackerTest, ProcessNamesOfOneProcess) {
    EXPECT_EQ(process_name(static_cast<long>(GetCurrentProcessId())), "win32_platform_test.exe");
    EXPECT_EQ(process_name(0x7FFFFFF0), std::nullopt);
    EXPECT_EQ(current_os_type(), "windows");
}

}  // namespace
}  // namespace zuxa::platform
