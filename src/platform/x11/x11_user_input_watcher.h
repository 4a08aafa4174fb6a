#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/user_input_watcher.h"

typedef struct _XDisplay Display;

namespace zuxa::platform {

// XInput2 raw key and button presses on the root window, on a connection and thread of their
// own: no grab, no focus, no key codes kept. Raw events name the slave device that produced
// them, so XTest's virtual devices (which carry Zuxa's own typing) are told apart by id; the
// list is learnt again whenever devices come or go.
class X11UserInputWatcher : public UserInputWatcher {
  public:
    using InjectingTest = std::function<bool(std::string_view device_name)>;

    // XTest's slaves: "Virtual core XTEST keyboard", "<master> XTEST pointer", ...
    static bool is_injecting_device(std::string_view device_name);

    // Throws std::runtime_error without a display or XInput 2.
    explicit X11UserInputWatcher(Callback on_input, InjectingTest injecting = is_injecting_device);
    ~X11UserInputWatcher() override;
    X11UserInputWatcher(const X11UserInputWatcher&) = delete;
    X11UserInputWatcher& operator=(const X11UserInputWatcher&) = delete;

    bool watching() const override { return true; }
    // Presses seen from any device, counted after the callback ran for the user's own.
    std::uint64_t presses_seen() const { return presses_seen_.load(); }

  private:
    void _run();
    void _learn_devices();

    Callback on_input_;
    InjectingTest injecting_;
    Display* display_ = nullptr;
    int xi_opcode_ = 0;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::unordered_set<int> injecting_ids_;  // the watcher thread's only
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> presses_seen_{0};
    std::thread thread_;
};

}  // namespace zuxa::platform
