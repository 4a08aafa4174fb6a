#pragma once

#include <chrono>
#include <string>

#include "platform/desktop_helpers.h"

namespace zuxa::test {

// A real xterm (UTF-8) whose shell reads the terminal raw and writes every byte it receives to a
// file: what a user's terminal gets from the keyboard, with the terminal's own input method,
// dead keys and keymap handling. Mapped and focused once the constructor returns.
class XtermTarget {
  public:
    explicit XtermTarget(const std::string& folder, const std::string& name = "xterm-target");
    // The xterm's text window (the one that takes the keyboard focus).
    unsigned long window() const { return window_; }
    std::string text() const;
    // Waits until at least as many bytes as `expected` has arrived, then returns what did.
    std::string wait_for_text(const std::string& expected,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Gives the terminal the focus again.
    void focus() const;

  private:
    std::string out_;
    std::string ready_;
    ChildProcess process_;
    unsigned long window_ = 0;
};

}  // namespace zuxa::test
