// The AI scheduler's clock on Windows: local time as the system shows it.
#include "ai/system_clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "ai/time_text.h"
#include "win32_test_support.h"

namespace zuxa {
namespace {

LocalTime windows_local_now() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return time_text::make_local(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                                 st.wMilliseconds * 1000);
}

TEST(Win32SystemClockTest, NowIsTheLocalTimeWindowsShows) {
    // The run's TZ is the host's zone name, which the C runtime would misread; without it the
    // runtime takes the system's zone, as on Windows.
    _putenv("TZ=");
    _tzset();
    const LocalTime before = windows_local_now();
    const LocalTime now = SystemClock().now();
    const LocalTime after = windows_local_now();
    // Windows counts milliseconds only; allow the one it may have rounded away.
    EXPECT_GE(now, before - std::chrono::milliseconds(1)) << time_text::format_datetime(now);
    EXPECT_LE(now, after + std::chrono::milliseconds(1)) << time_text::format_datetime(now);
}

}  // namespace
}  // namespace zuxa
