/*
 * Runs a background thread that owns the X connection while it lives. The constructor sets up
 * window and input context before starting that thread, and the destructor joins it before
 * releasing anything, so no two threads use Xlib on this display at once. Results cross to the
 * calling thread through the fields under mutex_, and changed_ wakes the waiting methods.
 */
#pragma once

// A small X11 window of the test's own that takes the keyboard focus and records, as UTF-8, what
// its key presses spell (through an input context, the way real applications read keys).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zuxa::test {

class X11TargetWindow {
  public:
    // Returns false from ok() when the display or the input context cannot be had.
    X11TargetWindow() {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        // Selects Xlib's built-in input method instead of one named by the environment. It must
        // follow setlocale, whose locale it applies to, and precede XOpenIM, which reads it.
        XSetLocaleModifiers("@im=none");
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 200, 200, 500, 200, 1,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
        XStoreName(display_, window_, "zuxa-typing-target");
        XClassHint hint{const_cast<char*>("zuxa-target"), const_cast<char*>("ZuxaTarget")};
        XSetClassHint(display_, window_, &hint);
        // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so
        // an int would not do here.
        const long pid = static_cast<long>(getpid());
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        // Selected before the window is mapped, so that the MapNotify on which _loop asks for the
        // focus cannot be missed.
        XSelectInput(display_, window_, KeyPressMask | FocusChangeMask | StructureNotifyMask);
        im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
        if (im_) {
            ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                            window_, XNFocusWindow, window_, nullptr);
        }
        XMapRaised(display_, window_);
        XFlush(display_);
        thread_ = std::thread([this] { _loop(); });
    }

    ~X11TargetWindow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (ic_) XDestroyIC(ic_);
        if (im_) XCloseIM(im_);
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }

    bool ok() const { return display_ && ic_; }

    // Waits until the window is mapped and holds the focus.
    bool wait_for_focus(std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return focused_; });
    }

    // Waits until the recorded text equals `expected` (or the deadline passes); returns it.
    std::string wait_for_text(const std::string& expected, std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        // The whole text must match: if "ab" is already there when "a" is expected, the wait runs
        // to the deadline. The text is returned either way, so a failed comparison can show what
        // arrived.
        changed_.wait_for(lock, deadline, [&] { return text_ == expected; });
        return text_;
    }

    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    int key_presses() const {
        std::lock_guard lock(mutex_);
        return key_presses_;
    }

  private:
    void _loop() {
        const int fd = ConnectionNumber(display_);
        bool asked_focus = false;
        while (!stop_) {
            // Looks at Xlib's own queue first, since events already read from the socket would not
            // wake poll. The 20 ms limit bounds how long a set stop_ goes unnoticed.
            if (XPending(display_) == 0) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 20);
                // Without this second check XNextEvent could block after a timeout, and the
                // destructor's join would hang.
                if (XPending(display_) == 0) continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            // Events the input method consumes, such as a dead key awaiting its letter, must not
            // be handled again as key presses.
            if (XFilterEvent(&event, None)) continue;
            switch (event.type) {
                case MapNotify:
                    // X refuses the focus to a window that is not viewable, hence the wait for
                    // MapNotify; the flag keeps a later remapping from taking the focus again.
                    if (!asked_focus) {
                        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
                        XFlush(display_);
                        asked_focus = true;
                    }
                    break;
                case FocusIn: {
                    std::lock_guard lock(mutex_);
                    focused_ = true;
                    changed_.notify_all();
                    break;
                }
                case FocusOut: {
                    std::lock_guard lock(mutex_);
                    // No notification, as wait_for_focus waits only for true.
                    focused_ = false;
                    break;
                }
                case MappingNotify:
                    XRefreshKeyboardMapping(&event.xmapping);
                    break;
                case KeyPress: {
                    char buffer[64];
                    KeySym keysym = NoSymbol;
                    Status status = 0;
                    const int length = Xutf8LookupString(ic_, &event.xkey, buffer, sizeof buffer,
                                                         &keysym, &status);
                    std::lock_guard lock(mutex_);
                    ++key_presses_;
                    // A press of Shift alone yields no characters: it raises the count and leaves
                    // the text as it was.
                    if (status == XLookupChars || status == XLookupBoth) {
                        text_.append(buffer, static_cast<std::size_t>(length));
                    }
                    changed_.notify_all();
                    break;
                }
                default:
                    break;
            }
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    XIM im_ = nullptr;
    XIC ic_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool focused_ = false;
    std::string text_;
    int key_presses_ = 0;
};

}  // namespace zuxa::test
