#pragma once

#include <memory>

#include "platform/global_hotkeys.h"

namespace zuxa::platform {

// Hotkeys as passive key grabs on the root window, on a connection and thread of their own.
// Every X call runs on that thread; registrations are handed to it and awaited.
class X11GlobalHotkeys : public GlobalHotkeys {
  public:
    X11GlobalHotkeys();
    ~X11GlobalHotkeys() override;

    bool register_hotkey(const std::string& combination, std::function<void()> action,
                         std::string* error) override;
    void unregister_all() noexcept override;

    struct Worker;

  private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace zuxa::platform
