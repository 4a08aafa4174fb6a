/*
 * Tells whether an application window of the X server is active, over a display connection of its
 * own. Each query first looks in the root window's _NET_SUPPORTED list for _NET_ACTIVE_WINDOW; if
 * it is there, that property decides, otherwise the input focus does. The window found must then
 * pass _is_application_window. A mutex lets one query at a time use the connection.
 */
#include "platform/x11/x11_active_window.h"

#include <X11/Xatom.h>

#include "platform/input_synthesizer.h"
#include "platform/x11/x11_error_trap.h"

namespace zuxa::platform {

X11ActiveWindow::X11ActiveWindow() {
    display_ = open_display();
    if (!display_) throw InputError("no X display can be opened");
    net_supported_ = XInternAtom(display_, "_NET_SUPPORTED", False);
    net_active_window_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
}

X11ActiveWindow::~X11ActiveWindow() {
    XCloseDisplay(display_);
}

bool X11ActiveWindow::x_window_active() {
    std::lock_guard lock(mutex_);
    // Asked afresh each time: the window manager may come after the program.
    if (_manager_keeps_active_window()) {
        const Window active = _active_window();
        // None is a final answer here; the input focus is not asked as well.
        return active != None && _is_application_window(active);
    }
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display_, &focus, &revert_to);
    // PointerRoot is a focus mode, not a window whose attributes could be read.
    if (focus == None || focus == PointerRoot) return false;
    return _is_application_window(focus);
}

bool X11ActiveWindow::_manager_keeps_active_window() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display_, DefaultRootWindow(display_), net_supported_, 0, 1L << 16,
                           False, XA_ATOM, &type, &format, &count, &after, &data);
    bool found = false;
    // Xlib hands out format 32 items as longs, the size of an Atom, even where a long has 64 bits.
    if (status == Success && data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == net_active_window_;
    }
    if (data) XFree(data);
    return found;
}

Window X11ActiveWindow::_active_window() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display_, DefaultRootWindow(display_), net_active_window_, 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data);
    Window active = None;
    // A missing or malformed property leaves None, which the caller takes as no active window.
    if (status == Success && data && type == XA_WINDOW && format == 32 && count == 1) {
        active = *reinterpret_cast<const Window*>(data);
    }
    if (data) XFree(data);
    return active;
}

// The window may be gone by now: that is no window to type into either.
bool X11ActiveWindow::_is_application_window(Window window) {
    XWindowAttributes attributes{};
    // Without the trap, a BadWindow error would reach Xlib's default handler, which exits the
    // program.
    X11ErrorTrap trap(display_);
    const Status got = XGetWindowAttributes(display_, window, &attributes);
    if (trap.take_error() != Success || !got) return false;
    return attributes.map_state == IsViewable && !attributes.override_redirect;
}

}  // namespace zuxa::platform
