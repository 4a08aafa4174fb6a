#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace zuxa::platform {

// Whether one of the X server's own windows has the keyboard. Under a Wayland compositor the
// X focus alone does not tell: KWin leaves it on a placeholder window of its own while a native
// Wayland window is active, so keys sent through XTest would go nowhere.
class X11ActiveWindow {
  public:
    X11ActiveWindow();  // throws InputError without a display
    ~X11ActiveWindow();
    X11ActiveWindow(const X11ActiveWindow&) = delete;
    X11ActiveWindow& operator=(const X11ActiveWindow&) = delete;

    // The window manager's _NET_ACTIVE_WINDOW where it keeps one, else the window with the
    // input focus; either must be a viewable window of an application (not override-redirect).
    bool x_window_active();

  private:
    bool _manager_keeps_active_window();
    Window _active_window();
    bool _is_application_window(Window window);

    Display* display_ = nullptr;
    Atom net_supported_ = None;
    Atom net_active_window_ = None;
    std::mutex mutex_;
};

}  // namespace zuxa::platform
