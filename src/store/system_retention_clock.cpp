/*
 * Takes the day from the system clock as a local calendar date, and waits in real time.
 */
#include "store/system_retention_clock.h"

#include <ctime>

#include "shell/local_time.h"

namespace zuxa {

std::chrono::local_days SystemRetentionClock::today() const {
    using namespace std::chrono;
    const std::tm tm = local_calendar_time(system_clock::to_time_t(system_clock::now()));
    // std::tm counts years from 1900 and months from 0: 124, 0, 31 becomes 2024-01-31.
    return local_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
}

void SystemRetentionClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                    std::chrono::milliseconds duration,
                                    const std::function<bool()>& stop) {
    cv.wait_for(lock, duration, stop);
}

}  // namespace zuxa
