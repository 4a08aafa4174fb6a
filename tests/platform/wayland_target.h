#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zuxa::test {

// The native Wayland window of wayland_typing_target, started on the private Wayland desktop,
// with the keyboard focus; seen through the files it writes.
class WaylandTarget {
  public:
    // Starts `program` and waits until its window has the focus; throws when it does not.
    explicit WaylandTarget(const std::string& program);
    ~WaylandTarget();
    WaylandTarget(const WaylandTarget&) = delete;
    WaylandTarget& operator=(const WaylandTarget&) = delete;

    std::string text() const;
    // The text once it has at least as many bytes as `expected` (or the wait ran out).
    std::string wait_for_text(const std::string& expected) const;
    std::vector<std::string> events() const;
    // The events that start with `prefix` ("key Return", "wheel ").
    std::vector<std::string> events_starting(const std::string& prefix) const;

  private:
    TempDir dir_;
    std::string out_;
    pid_t pid_ = -1;
};

}  // namespace zuxa::test
