/*
 * Lets timed code run without real delay: a wait moves the stored time forward and returns.
 * wait_for tries the preset rules in a fixed order: stop test, scripted failure, hold, jump, plain
 * advance. One mutex guards the time, the rules and the record.
 */
#include "ai/fake_clock.h"

#include <stdexcept>

namespace zuxa::testing {

LocalTime FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::chrono::microseconds duration, const std::function<bool()>& stop) {
    if (stop()) return;
    {
        std::lock_guard own(mutex_);
        if (fail_next_) {
            fail_next_ = false;
            throw std::runtime_error("clock failure");
        }
        // The test looks at the time before the wait: with a hold at 10:00, a five-minute wait
        // begun at 09:59 still lands at 10:04, and the next one blocks.
        if (!hold_ || now_ < *hold_) {
            waits_.push_back(duration);
            if (jump_ && now_ >= jump_->first) {
                now_ = jump_->second;
                jump_.reset();
            } else {
                now_ += duration;
            }
            return;
        }
        held_ = true;
        held_cv_.notify_all();
    }
    // mutex_ is free again here; keeping it while blocked would stall now() and wait_until_held().
    cv.wait(lock, stop);
}

void FakeClock::set(LocalTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

void FakeClock::hold_from(LocalTime t) {
    std::lock_guard lock(mutex_);
    hold_ = t;
}

void FakeClock::fail_next_wait() {
    std::lock_guard lock(mutex_);
    fail_next_ = true;
}

void FakeClock::jump(LocalTime from, LocalTime to) {
    std::lock_guard lock(mutex_);
    jump_ = {from, to};
}

std::vector<std::chrono::microseconds> FakeClock::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

bool FakeClock::wait_until_held(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return held_cv_.wait_for(lock, deadline, [this] { return held_; });
}

}  // namespace zuxa::testing
