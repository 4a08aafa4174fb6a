#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace zuxa::test {

// A clock the test sets and moves by hand; safe to read from any thread. `TimePoint` is what the
// code under test reads: the wall clock's time point, or a local date-time.
template <class TimePoint>
class BasicFakeClock {
  public:
    using time_point = TimePoint;

    explicit BasicFakeClock(TimePoint start) : now_(start) {}

    TimePoint now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(TimePoint t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    void advance(typename TimePoint::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    // For code that takes its clock as a function; the function reads this object.
    std::function<TimePoint()> as_clock() const {
        return [this] { return now(); };
    }

  private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

// The wall clock, from a fixed moment so that no test depends on the day it runs.
class FakeClock : public BasicFakeClock<std::chrono::system_clock::time_point> {
  public:
    static constexpr time_point START{std::chrono::hours(24 * 365 * 50)};

    FakeClock() : BasicFakeClock(START) {}
    using BasicFakeClock::BasicFakeClock;
};

}  // namespace zuxa::test
