#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zuxa {

// A naive local wall-clock date-time (no time zone arithmetic anywhere).
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// The time source and the sleeping of the scheduler, so that tests run without real waits.
class Clock {
  public:
    virtual ~Clock() = default;

    virtual LocalTime now() const = 0;

    // Sleeps for `duration` on `cv` (with `lock` held on entry), or until `stop()` is true when
    // the condition variable is notified. Returns early, at once, when `stop()` is already true.
    virtual void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::chrono::microseconds duration,
                          const std::function<bool()>& stop) = 0;
};

}  // namespace zuxa
