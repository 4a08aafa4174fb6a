#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zuxa {

// The calendar and the sleeping of SpeechRetention, so that tests move the days by hand.
class RetentionClock {
  public:
    virtual ~RetentionClock() = default;

    // Today in local time.
    virtual std::chrono::local_days today() const = 0;
    // Sleeps for `duration` on `cv` (with `lock` held on entry), or until `stop()` is true when
    // `cv` is notified. Returns at once when `stop()` is already true.
    virtual void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::chrono::milliseconds duration,
                          const std::function<bool()>& stop) = 0;
};

}  // namespace zuxa
