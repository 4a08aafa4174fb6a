#pragma once

#include <functional>
#include <memory>

namespace zuxa::platform {

// Tells that the user pressed a key or a pointer button anywhere on the desktop, never which:
// what was pressed is nobody's business here. Zuxa's own synthetic input does not count; input
// that other programs inject does (it lands in the user's windows all the same).
class UserInputWatcher {
  public:
    // Runs on the watcher's own thread, once per press: keep it short.
    using Callback = std::function<void()>;

    virtual ~UserInputWatcher() = default;
    // False where nothing can be watched (no display, Wayland): the callback never runs.
    virtual bool watching() const = 0;
};

// The watcher of this session; one that watches nothing where none can be had (said through
// log_backend). Stops when destroyed.
std::unique_ptr<UserInputWatcher> create_user_input_watcher(UserInputWatcher::Callback on_input);

}  // namespace zuxa::platform
