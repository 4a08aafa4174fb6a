#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zuxa::platform {

// System-wide hotkeys. The action fires once when the combination is released; the keystrokes do
// not reach the focused application. Actions run on the facility's own thread.
class GlobalHotkeys {
  public:
    virtual ~GlobalHotkeys() = default;
    // `combination` like "<ctrl>+<alt>+s". Returns false with a reason in `error` when the
    // combination cannot be parsed or another program holds it.
    virtual bool register_hotkey(const std::string& combination, std::function<void()> action,
                                 std::string* error) = 0;
    // Removes every registration and stops the thread; never throws.
    virtual void unregister_all() noexcept = 0;
};

std::unique_ptr<GlobalHotkeys> create_global_hotkeys();

}  // namespace zuxa::platform
