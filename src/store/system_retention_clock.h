#pragma once

#include "store/retention_clock.h"

namespace zuxa {

// The computer's local calendar and real waits.
class SystemRetentionClock : public RetentionClock {
  public:
    std::chrono::local_days today() const override;
    void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::milliseconds duration, const std::function<bool()>& stop) override;
};

}  // namespace zuxa
