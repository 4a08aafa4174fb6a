#pragma once

#include <functional>
#include <memory>

namespace zuxa::platform {

// While alive, a request from the system to end the program calls `on_quit` on a thread of its
// own instead of ending the process at once: SIGTERM, SIGINT and SIGHUP on POSIX (a logout, kill,
// Ctrl+C in a terminal, the terminal closing; a SIGHUP ignored from the start, as under nohup,
// stays ignored), Ctrl+C, Ctrl+Break and closing the console on Windows. A second request ends
// the process the default way, so that a shutdown that hangs can still be ended. One at a time.
class QuitSignalWatcher {
  public:
    explicit QuitSignalWatcher(std::function<void()> on_quit);
    // The default handling again; the thread has ended.
    ~QuitSignalWatcher();
    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace zuxa::platform
