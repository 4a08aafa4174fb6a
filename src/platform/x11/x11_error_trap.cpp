/*
 * Swaps Xlib's process-wide error handler for one that records the first error on a single
 * display, its shared state guarded by a mutex from constructor to destructor.
 */
#include "platform/x11/x11_error_trap.h"

#include <mutex>

namespace zuxa::platform {

namespace {

std::mutex g_trap_mutex;  // held for the whole life of a trap
Display* g_trapped_display = nullptr;
int g_first_error = Success;
XErrorHandler g_previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
    if (display == g_trapped_display) {
        if (g_first_error == Success) g_first_error = event->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    g_trap_mutex.lock();
    // Errors of requests sent before the trap belong to the old handler, so they are waited for
    // before the swap.
    XSync(display_, False);
    g_trapped_display = display_;
    g_first_error = Success;
    g_previous_handler = XSetErrorHandler(trap_handler);
}

X11ErrorTrap::~X11ErrorTrap() {
    // Errors still on their way must arrive while trap_handler is installed.
    XSync(display_, False);
    XSetErrorHandler(g_previous_handler);
    g_trapped_display = nullptr;
    g_trap_mutex.unlock();
}

int X11ErrorTrap::take_error() {
    XSync(display_, False);
    const int error = g_first_error;
    g_first_error = Success;
    return error;
}

Display* open_display() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
    return XOpenDisplay(nullptr);
}

}  // namespace zuxa::platform
