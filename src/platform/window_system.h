#pragma once

#include <string>

namespace zuxa::platform {

// Chooses the window system before the window toolkit starts. On a Wayland desktop with
// XWayland the window goes through X11: only there may an ordinary window stay on top, keep
// from taking the focus and stand where it was put; the toolkit itself would pick Wayland.
// A platform the user named (QT_QPA_PLATFORM) is kept. Returns the line for the log, empty
// where there is nothing to choose (an X11 desktop, Windows).
std::string choose_window_system();

}  // namespace zuxa::platform
