#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/global_hotkeys.h"

namespace zuxa::platform {

// Hotkeys bound by the desktop through the GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts: KDE Plasma, GNOME 48 and later, Hyprland), so that
// they work whatever window has the focus, native Wayland ones too. The set is bound in one
// session, on a session-bus connection and thread of their own; the desktop may ask the user
// first and may let the user change the triggers. When there is no such portal, the user
// declines, or the portal goes away, the set moves to the fallback (X11 grabs through XWayland),
// saying why (log_backend). One combination alone, outside a set, goes to the fallback too.
class PortalGlobalHotkeys : public GlobalHotkeys {
  public:
    using Factory = std::function<std::unique_ptr<GlobalHotkeys>()>;

    // `fallback_name` is what the log calls the fallback ("X11 key grabs on XWayland").
    PortalGlobalHotkeys(Factory fallback, std::string fallback_name);
    ~PortalGlobalHotkeys() override;

    bool register_hotkey(const std::string& combination, std::function<void()> action,
                         std::string* error) override;
    void register_hotkeys(std::vector<HotkeyBinding> bindings, HotkeyResults on_results) override;
    void unregister_all() noexcept override;

    struct Worker;

  private:
    Factory fallback_factory_;
    std::string fallback_name_;
    std::shared_ptr<Worker> worker_;
    std::unique_ptr<GlobalHotkeys> single_;  // register_hotkey's
};

// The portal's form of a trigger ("CTRL+ALT+s", "LOGO+SHIFT+F5"); empty when `combination`
// cannot be parsed.
std::string portal_trigger(const std::string& combination);

}  // namespace zuxa::platform
