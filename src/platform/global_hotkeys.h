#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuxa::platform {

// One hotkey of a set: a stable id (a desktop's settings keep the user's choice under it), what
// it does in the user's words, the combination it asks for and its action.
struct HotkeyBinding {
    std::string id;           // "toggle_listening"
    std::string description;  // "Start/Stop"
    std::string combination;  // "<ctrl>+<alt>+s"
    std::function<void()> action;
};

// How one hotkey of a set came out.
struct HotkeyResult {
    std::string id;
    bool bound = false;
    std::string trigger;  // what the user presses, as the desktop names it; empty: not bound
    std::string error;    // why not, when not bound
};

using HotkeyResults = std::function<void(const std::vector<HotkeyResult>&)>;

// System-wide hotkeys. The action fires once when the combination is released; the keystrokes do
// not reach the focused application. Actions run on the facility's own thread.
class GlobalHotkeys {
  public:
    virtual ~GlobalHotkeys() = default;
    // `combination` like "<ctrl>+<alt>+s". Returns false with a reason in `error` when the
    // combination cannot be parsed or another program holds it.
    virtual bool register_hotkey(const std::string& combination, std::function<void()> action,
                                 std::string* error) = 0;
    // The whole set at once, one result per binding in their order. A desktop may ask the user
    // first, so `on_results` may come later and on another thread; it comes again when the set
    // moves to another path (the desktop's service went away). Here: each through
    // register_hotkey, answered before the call returns.
    virtual void register_hotkeys(std::vector<HotkeyBinding> bindings, HotkeyResults on_results);
    // Removes every registration and stops the thread; never throws.
    virtual void unregister_all() noexcept = 0;
};

std::unique_ptr<GlobalHotkeys> create_global_hotkeys();

}  // namespace zuxa::platform
