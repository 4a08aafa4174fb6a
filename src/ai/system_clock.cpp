/*
 * Gives the local wall-clock time to the microsecond and does timed waits on the caller's lock and
 * condition variable.
 */
#include "ai/system_clock.h"

#include <ctime>

#include "shell/local_time.h"

namespace zuxa {

LocalTime SystemClock::now() const {
    using namespace std::chrono;
    const auto t = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(t);
    const std::tm tm = local_calendar_time(secs);
    // The calendar conversion knows whole seconds only, so the fraction is added back. Measuring
    // it from secs keeps the sum right however to_time_t rounds.
    const auto micros = duration_cast<microseconds>(t.time_since_epoch()) -
                        duration_cast<microseconds>(seconds(secs));
    // tm_year counts from 1900 and tm_mon from 0.
    const local_days day = local_days{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
    return LocalTime{day} + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) + micros;
}

void SystemClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           std::chrono::microseconds duration, const std::function<bool()>& stop) {
    // Steady time: a wall-clock change does not stretch the sleep; the caller re-reads now().
    cv.wait_for(lock, duration, stop);
}

}  // namespace zuxa
