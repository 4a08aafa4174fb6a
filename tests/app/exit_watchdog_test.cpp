// The shutdown watchdog: ends a shutdown that hangs, and never outlives its owner.
#include "app/exit_watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace zuxa {
namespace {

TEST(ExitWatchdogDeathTest, EndsAHangingShutdownWithStatusZero) {
    EXPECT_EXIT(
        {
            ExitWatchdog watchdog;
            watchdog.arm(std::chrono::milliseconds(50));
            // Hangs for good: only the watchdog can end this.
            std::mutex mutex;
            std::condition_variable never;
            std::unique_lock lock(mutex);
            never.wait(lock, [] { return false; });
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ExitWatchdogDeathTest, DestroyedInTimeItNeverFiresLater) {
    // Status 3 comes only from this code running past the watchdog's limit after its owner
    // is gone: the process's exit handlers, in the program.
    EXPECT_EXIT(
        {
            {
                ExitWatchdog watchdog;
                watchdog.arm(std::chrono::milliseconds(200));
            }
            std::mutex mutex;
            std::condition_variable done;
            std::unique_lock lock(mutex);
            done.wait_for(lock, std::chrono::milliseconds(600), [] { return false; });
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(ExitWatchdog, NeverArmedOrDestroyedEarlyLeavesTheProcessRunning) {
    { ExitWatchdog unarmed; }
    {
        ExitWatchdog watchdog;
        watchdog.arm(std::chrono::seconds(30));
    }
    SUCCEED();
}

}  // namespace
}  // namespace zuxa
