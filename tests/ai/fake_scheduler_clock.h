#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "ai/clock.h"
#include "support/fake_clock.h"

namespace zuxa::testing {

// The scheduler's clock, never sleeping: a wait moves the time forward by its duration at once.
// From the hold time on, a wait blocks for real until its stop test is true (the scheduler was
// stopped), so a test can let the scheduler run up to a moment and then look. A jump rule stands
// for the computer sleeping: the first wait at or after `from` lands at `to`.
class FakeSchedulerClock : public Clock {
  public:
    explicit FakeSchedulerClock(LocalTime start) : time_(start) {}

    LocalTime now() const override { return time_.now(); }
    void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::microseconds duration, const std::function<bool()>& stop) override;

    void set(LocalTime t);
    void hold_from(LocalTime t);
    void jump(LocalTime from, LocalTime to);
    // The next wait throws std::runtime_error("clock failure") instead of waiting.
    void fail_next_wait();
    // The durations of the waits that moved the time, in order.
    std::vector<std::chrono::microseconds> waits() const;
    // True once a wait is blocked at the hold time (within the deadline of real time).
    bool wait_until_held(std::chrono::milliseconds deadline) const;

  private:
    test::BasicFakeClock<LocalTime> time_;
    mutable std::mutex mutex_;  // the rules and the record below; the time moves only under it
    mutable std::condition_variable held_cv_;
    std::optional<LocalTime> hold_;
    std::optional<std::pair<LocalTime, LocalTime>> jump_;
    std::vector<std::chrono::microseconds> waits_;
    bool held_ = false;
    bool fail_next_ = false;
};

}  // namespace zuxa::testing
