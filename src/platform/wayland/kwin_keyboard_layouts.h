#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DBusConnection;

namespace zuxa::platform {

// Which of the user's keyboard layouts KWin has active, asked on the session bus
// (org.kde.keyboard, /Layouts): Wayland tells the active layout only to the window with the
// focus, which a program typing for others never is.
class KWinKeyboardLayouts {
  public:
    // Connects when there is a session bus; `unavailable()` says why not.
    KWinKeyboardLayouts();
    ~KWinKeyboardLayouts();
    KWinKeyboardLayouts(const KWinKeyboardLayouts&) = delete;
    KWinKeyboardLayouts& operator=(const KWinKeyboardLayouts&) = delete;

    // The active layout's index (the keymap's group), 0 where KWin has but one; nullopt when KWin
    // cannot be asked, with the reason in `unavailable()`.
    std::optional<std::uint32_t> active_layout();
    const std::string& unavailable() const { return unavailable_; }

  private:
    DBusConnection* bus_ = nullptr;
    std::string unavailable_;
};

}  // namespace zuxa::platform
