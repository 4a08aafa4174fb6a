#pragma once

#include <memory>

#include "platform/global_hotkeys.h"

namespace zuxa::platform {

// RegisterHotKey on a thread of its own with a message queue; the action fires when the key
// of the combination is let go.
class Win32GlobalHotkeys : public GlobalHotkeys {
  public:
    Win32GlobalHotkeys();
    ~Win32GlobalHotkeys() override;

    bool register_hotkey(const std::string& combination, std::function<void()> action,
                         std::string* error) override;
    void unregister_all() noexcept override;

    struct Worker;

  private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace zuxa::platform
