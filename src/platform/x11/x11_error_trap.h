#pragma once

#include <X11/Xlib.h>

namespace zuxa::platform {

// Catches the X errors that requests on one display raise between construction and
// take_error(), instead of letting Xlib's default handler end the process. Errors of other
// displays go to the handler that was installed before. One trap at a time per process.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request so far; returns the first error code
    // (Success when none) and starts afresh.
    int take_error();

  private:
    Display* display_;
};

// Opens a connection for one facility; XInitThreads first, since several threads use Xlib.
Display* open_display();

}  // namespace zuxa::platform
