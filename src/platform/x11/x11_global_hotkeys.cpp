/*
 * Turns key combinations into passive X grabs and runs an action when the grabbed key is released.
 * The first registration creates a Worker with its own connection, wake-up pipe and thread; the
 * thread handles X events, then queued jobs, then sleeps in poll. Registering posts a job and
 * waits for its answer, or runs it directly when already on the worker thread. Actions run on that
 * thread too, so a slow one delays later hotkeys and registrations. Unregistering stops the
 * thread, which releases its grabs before it ends.
 */
#include "platform/x11/x11_global_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hotkey_combination.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_error_trap.h"

namespace zuxa::platform {

namespace {

KeySym key_to_keysym(const std::string& key) {
    if (key == "space") return XK_space;
    if (key == "enter" || key == "return") return XK_Return;
    if (key == "tab") return XK_Tab;
    if (key == "esc" || key == "escape") return XK_Escape;
    if (key == "backspace") return XK_BackSpace;
    if (key == "delete") return XK_Delete;
    // The F keysyms are consecutive: "f12" gives XK_F1 + 11, which is XK_F12. A lone "f" is too
    // short for this branch and is looked up as a letter.
    if (key.size() >= 2 && (key[0] == 'f') && key.find_first_not_of("0123456789", 1) == key.npos) {
        return XK_F1 + static_cast<KeySym>(std::stoi(key.substr(1)) - 1);
    }
    // Other names must be spelled as X spells them; an unknown one gives NoSymbol, which grab()
    // reports as a missing key.
    KeySym sym = XStringToKeysym(key.c_str());
    return sym;
}

struct Grab {
    KeyCode keycode;
    unsigned int modifiers;
    std::function<void()> action;
    bool pressed = false;
};

}  // namespace

struct X11GlobalHotkeys::Worker {
    Display* display = nullptr;
    int wake_read = -1, wake_write = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex jobs_mutex;
    std::deque<std::function<void()>> jobs;
    std::vector<Grab> grabs;  // touched on the worker thread only
    unsigned int num_lock_mask = 0;

    // Each resource is released only if it was acquired, so this also serves a start() that failed
    // halfway. The thread must have been joined or detached by now, since destroying a joinable
    // std::thread ends the process.
    ~Worker() {
        if (display) XCloseDisplay(display);
        if (wake_read >= 0) ::close(wake_read);
        if (wake_write >= 0) ::close(wake_write);
    }

    bool start(std::string* error) {
        display = open_display();
        if (!display) {
            if (error) *error = "the X display cannot be opened";
            return false;
        }
        int fds[2];
        // Non-blocking at both ends: run() reads until the pipe is empty, and post() must not hang
        // when it is full.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            if (error) *error = "no wake-up pipe for the hotkey thread";
            return false;
        }
        wake_read = fds[0];
        wake_write = fds[1];
        // Held keys then repeat as presses only, so a release means the user let go.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        num_lock_mask = _num_lock_mask();
        return true;
    }

    unsigned int _num_lock_mask() {
        unsigned int mask = 0;
        const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
        if (XModifierKeymap* modmap = XGetModifierMapping(display)) {
            for (int row = 0; row < 8; ++row) {
                for (int k = 0; k < modmap->max_keypermod; ++k) {
                    // Unused slots of the map hold 0, so without the first test a keyboard lacking
                    // Num Lock would match them. Num Lock in row 4 gives 1u << 4 = 16, which is
                    // Mod2Mask.
                    if (num_lock != 0 &&
                        modmap->modifiermap[row * modmap->max_keypermod + k] == num_lock) {
                        mask = 1u << row;
                    }
                }
            }
            XFreeModifiermap(modmap);
        }
        return mask;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(jobs_mutex);
            jobs.push_back(std::move(job));
        }
        // The job is queued before the byte is written, so a thread woken by the byte finds it. A
        // write that fails because the pipe is full does no harm: the unread bytes wake the thread
        // anyway.
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake_write, &byte, 1);
    }

    // A passive grab matches the modifier state exactly, so each combination is grabbed once per
    // state of Caps Lock and Num Lock. Ctrl with Num Lock on Mod2 becomes 4, 6, 20 and 22.
    std::vector<unsigned int> lock_variants() const {
        std::vector<unsigned int> variants = {0, LockMask};
        if (num_lock_mask != 0) {
            variants.push_back(num_lock_mask);
            variants.push_back(num_lock_mask | LockMask);
        }
        return variants;
    }

    // On the worker thread.
    bool grab(const HotkeyCombination& combo, std::function<void()> action, std::string* error) {
        const KeySym sym = key_to_keysym(combo.key);
        const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (keycode == 0) {
            if (error) *error = combo.display_name() + ": no such key on this keyboard";
            return false;
        }
        unsigned int modifiers = 0;
        if (combo.ctrl) modifiers |= ControlMask;
        if (combo.alt) modifiers |= Mod1Mask;
        if (combo.shift) modifiers |= ShiftMask;
        if (combo.super) modifiers |= Mod4Mask;
        const Window root = DefaultRootWindow(display);
        X11ErrorTrap trap(display);
        // XGrabKey only queues a request; take_error() waits for the server, so one check covers
        // all variants.
        for (unsigned int variant : lock_variants()) {
            XGrabKey(display, keycode, modifiers | variant, root, False, GrabModeAsync,
                     GrabModeAsync);
        }
        const int failure = trap.take_error();
        if (failure != Success) {
            // Some variants may have succeeded, so all are released and a failed registration
            // leaves no partial grab.
            for (unsigned int variant : lock_variants()) {
                XUngrabKey(display, keycode, modifiers | variant, root);
            }
            trap.take_error();
            if (error) {
                *error = combo.display_name() +
                         (failure == BadAccess
                              ? " is already grabbed by another program"
                              : " could not be grabbed (X error " + std::to_string(failure) + ")");
            }
            // A grab of ours that overlapped is gone now: grab it again.
            for (const Grab& g : grabs) {
                if (g.keycode == keycode) {
                    for (unsigned int variant : lock_variants()) {
                        XGrabKey(display, g.keycode, g.modifiers | variant, root, False,
                                 GrabModeAsync, GrabModeAsync);
                    }
                }
            }
            trap.take_error();
            return false;
        }
        XSelectInput(display, root, KeyPressMask | KeyReleaseMask);
        grabs.push_back(Grab{keycode, modifiers, std::move(action)});
        return true;
    }

    void ungrab_all() {
        const Window root = DefaultRootWindow(display);
        X11ErrorTrap trap(display);
        for (const Grab& g : grabs) {
            for (unsigned int variant : lock_variants()) {
                XUngrabKey(display, g.keycode, g.modifiers | variant, root);
            }
        }
        trap.take_error();
        grabs.clear();
    }

    void handle(const XEvent& event) {
        // Caps Lock and Num Lock bits are left out here, because the lock variants deliver events
        // with those bits set while g.modifiers never holds them.
        const unsigned int relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
        if (event.type == KeyPress) {
            for (Grab& g : grabs) {
                if (g.keycode == event.xkey.keycode &&
                    (event.xkey.state & relevant) == g.modifiers) {
                    g.pressed = true;
                }
            }
        } else if (event.type == KeyRelease) {
            // Matched on the keycode alone, because the modifiers may have been let go before the
            // key.
            for (Grab& g : grabs) {
                if (g.keycode == event.xkey.keycode && g.pressed) {
                    g.pressed = false;
                    // A copy, because the action may call register_hotkey, whose push_back can
                    // move the Grab that owns the original. The return below keeps the loop off
                    // the vector for the same reason.
                    auto action = g.action;
                    try {
                        if (action) action();
                    } catch (const std::exception& e) {
                        std::cerr << "Hotkey action failed: " << e.what() << std::endl;
                    } catch (...) {
                        std::cerr << "Hotkey action failed" << std::endl;
                    }
                    return;
                }
            }
        }
    }

    void run() {
        const int x_fd = ConnectionNumber(display);
        while (!stop.load()) {
            while (!stop.load() && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            std::deque<std::function<void()>> todo;
            {
                std::lock_guard lock(jobs_mutex);
                todo.swap(jobs);
            }
            for (auto& job : todo) job();
            if (stop.load()) break;
            // A job's X calls may have read events into Xlib's own queue, where poll on the socket
            // cannot see them, so XPending gets another look before the thread sleeps.
            if (!todo.empty()) continue;
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
            ::poll(fds, 2, -1);
            char drain[64];
            while (::read(wake_read, drain, sizeof drain) > 0) {
            }
        }
        ungrab_all();
        XSync(display, False);
    }
};

std::unique_ptr<GlobalHotkeys> create_x11_global_hotkeys() {
    return std::make_unique<X11GlobalHotkeys>();
}

X11GlobalHotkeys::X11GlobalHotkeys() = default;

X11GlobalHotkeys::~X11GlobalHotkeys() {
    unregister_all();
}

bool X11GlobalHotkeys::register_hotkey(const std::string& combination, std::function<void()> action,
                                       std::string* error) {
    const auto combo = HotkeyCombination::parse(combination, error);
    if (!combo) return false;
    if (!worker_) {
        auto worker = std::make_shared<Worker>();
        if (!worker->start(error)) return false;
        // The thread shares the worker, so that it outlives an unregister_all from an action.
        worker->thread = std::thread([worker] { worker->run(); });
        worker_ = worker;
    }
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = done->get_future();
    Worker* w = worker_.get();
    // The raw pointer stays valid because the job runs on the worker thread, which holds a
    // shared_ptr to the worker until run() returns.
    auto job = [w, combo = *combo, action = std::move(action), done]() mutable {
        std::string why;
        const bool ok = w->grab(combo, std::move(action), &why);
        done->set_value({ok, why});
    };
    // A posted job could not run while its own thread waits in answer.get().
    if (worker_->thread.get_id() == std::this_thread::get_id()) {
        job();  // from inside an action: already on the worker thread
    } else {
        worker_->post(std::move(job));
    }
    auto [ok, why] = answer.get();
    if (!ok && error) *error = why;
    return ok;
}

void X11GlobalHotkeys::unregister_all() noexcept {
    try {
        std::shared_ptr<Worker> worker = std::move(worker_);
        worker_.reset();
        if (!worker) return;
        // Set before the empty job is posted, so that the thread it wakes from poll sees the flag
        // and leaves its loop.
        worker->stop.store(true);
        worker->post([] {});
        if (worker->thread.get_id() == std::this_thread::get_id()) {
            // Called from an action: the thread ends after it returns and frees the worker.
            worker->thread.detach();
        } else if (worker->thread.joinable()) {
            worker->thread.join();
        }
    } catch (...) {
    }
}

}  // namespace zuxa::platform
