#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zuxa {

// Ends the process with status 0 when shutdown, once armed, takes longer than its limit. Its
// destruction disarms it and waits for its thread, so it can never fire while the process runs
// its exit handlers (the file log and the toolkit's statics are gone by then).
class ExitWatchdog {
  public:
    ExitWatchdog() = default;
    ~ExitWatchdog();
    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;

    // Once only.
    void arm(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace zuxa
