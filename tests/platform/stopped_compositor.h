#pragma once

#include <sys/types.h>

#include <chrono>
#include <future>
#include <string>

namespace zuxa::test {

// The compositor at $WAYLAND_DISPLAY held with SIGSTOP, as a hung one: its socket still takes
// requests and answers none. It goes on at resume() or with this guard's end, whatever the test
// did in between.
class StoppedCompositor {
  public:
    // Throws std::runtime_error when the compositor's process cannot be found or stopped.
    StoppedCompositor();
    ~StoppedCompositor();
    StoppedCompositor(const StoppedCompositor&) = delete;
    StoppedCompositor& operator=(const StoppedCompositor&) = delete;

    void resume();

  private:
    pid_t pid_ = 0;
};

// Expects `call` to end within `limit` by throwing InputError with exactly `message`: a call
// that waits for a stopped compositor without a deadline fails here, not by the test's hang.
void expect_input_error_within(std::future<void>& call, std::chrono::milliseconds limit,
                               const std::string& message);

}  // namespace zuxa::test
