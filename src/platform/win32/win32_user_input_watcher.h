#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/user_input_watcher.h"

namespace zuxa::platform {

// Low-level keyboard and mouse hooks on a thread of their own with its message loop: every key
// and button press in the session passes them, none is held or changed. Injected input counts
// as the user's (another program typing into their window is as good as them typing) unless
// it carries OWN_INPUT_MARK, which SendInputSynthesizer puts on everything Zuxa sends.
class Win32UserInputWatcher : public UserInputWatcher {
  public:
    // The dwExtraInfo of Zuxa's own SendInput events.
    static constexpr std::uintptr_t OWN_INPUT_MARK = 0x5A555841;

    static bool is_own_input(bool injected, std::uintptr_t extra_info) {
        return injected && extra_info == OWN_INPUT_MARK;
    }

    // Throws std::runtime_error when the hooks cannot be set.
    explicit Win32UserInputWatcher(Callback on_input);
    ~Win32UserInputWatcher() override;
    Win32UserInputWatcher(const Win32UserInputWatcher&) = delete;
    Win32UserInputWatcher& operator=(const Win32UserInputWatcher&) = delete;

    bool watching() const override { return true; }
    // Presses seen, Zuxa's own included, counted after the callback ran for the user's.
    std::uint64_t presses_seen() const { return presses_seen_.load(); }

    void _press(bool injected, std::uintptr_t extra_info);  // from the hook procedures

  private:
    Callback on_input_;
    std::atomic<std::uint64_t> presses_seen_{0};
    unsigned long thread_id_ = 0;
    std::thread thread_;
};

}  // namespace zuxa::platform
