#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace zuxa::test {

// True inside scripts/test-desktop (DISPLAY and ZUXA_TEST_DESKTOP=1).
bool desktop_available();

// Starts a program without waiting for it; the process is killed by id when the object goes.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The recording client of typing_target.cpp, mapped and focused once the constructor returns.
// With `lag`, it handles each event that long after it arrived.
class TypingTarget {
  public:
    explicit TypingTarget(const std::string& folder, const std::string& instance = "typing-target",
                          std::chrono::milliseconds lag = std::chrono::milliseconds(0));
    unsigned long window() const { return window_; }
    std::string text() const;
    std::string keys() const;
    // Waits until the received text is at least as long as `expected`, then returns it.
    std::string wait_for_text(const std::string& expected) const;
    pid_t pid() const { return process_.pid(); }
    // Gives the target the focus again (another test window may have taken it).
    void focus() const;

  private:
    std::string prefix_;
    ChildProcess process_;
    unsigned long window_ = 0;
};

// Runs a command to its end (for xdotool and setxkbmap in tests); returns its exit status.
int run(const std::vector<std::string>& argv);

// Moves the pointer to a root position, or into a window at (x, y).
void warp_pointer(int x, int y, unsigned long window = 0);

}  // namespace zuxa::test
