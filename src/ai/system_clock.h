#pragma once

#include "ai/clock.h"

namespace zuxa {

// The computer's local wall clock and real condition-variable waits.
class SystemClock : public Clock {
  public:
    LocalTime now() const override;
    void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::microseconds duration, const std::function<bool()>& stop) override;
};

}  // namespace zuxa
