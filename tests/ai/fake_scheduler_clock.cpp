/*
 * Answers waits by moving a separate fake clock, while the rules and the record stay in this
 * object. A wait throws once on request, moves the time and records its duration, or blocks until
 * stopped. A test thread can use wait_until_held to learn that the blocking point was reached.
 */
#include "ai/fake_scheduler_clock.h"

#include <stdexcept>

namespace zuxa::testing {

void FakeSchedulerClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  std::chrono::microseconds duration,
                                  const std::function<bool()>& stop) {
    if (stop()) return;
    {
        std::lock_guard own(mutex_);
        if (fail_next_) {
            fail_next_ = false;
            throw std::runtime_error("clock failure");
        }
        // A single reading serves the hold and the jump test, so both judge the same moment.
        const LocalTime now = time_.now();
        if (!hold_ || now < *hold_) {
            waits_.push_back(duration);
            if (jump_ && now >= jump_->first) {
                // The jump replaces the advance: the duration is recorded but not added, and the
                // rule fires once.
                time_.set(jump_->second);
                jump_.reset();
            } else {
                time_.advance(duration);
            }
            return;
        }
        // Nothing clears held_, so wait_until_held stays true even after this wait has ended.
        held_ = true;
        held_cv_.notify_all();
    }
    cv.wait(lock, stop);
}

void FakeSchedulerClock::set(LocalTime t) {
    std::lock_guard lock(mutex_);
    time_.set(t);
}

void FakeSchedulerClock::hold_from(LocalTime t) {
    std::lock_guard lock(mutex_);
    hold_ = t;
}

void FakeSchedulerClock::fail_next_wait() {
    std::lock_guard lock(mutex_);
    fail_next_ = true;
}

void FakeSchedulerClock::jump(LocalTime from, LocalTime to) {
    std::lock_guard lock(mutex_);
    jump_ = {from, to};
}

std::vector<std::chrono::microseconds> FakeSchedulerClock::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

bool FakeSchedulerClock::wait_until_held(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return held_cv_.wait_for(lock, deadline, [this] { return held_; });
}

}  // namespace zuxa::testing
