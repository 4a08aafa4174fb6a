/*
 * Turns the console's quit events into one call of a callback. Windows runs the handler on a
 * thread of its own, so the callback pointer is shared under g_mutex. There is one global slot: a
 * second watcher replaces the first one's callback.
 */
#include "platform/quit_signal_watcher.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace zuxa::platform {

namespace {

std::mutex g_mutex;
std::function<void()>* g_on_quit = nullptr;  // under g_mutex
std::atomic<bool> g_requested{false};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    // A second request: the default handling ends the process.
    if (g_requested.exchange(true)) return FALSE;
    // Held during the callback, so the destructor waits for a running one before the function is
    // destroyed. The callback must therefore not destroy the watcher itself.
    std::lock_guard lock(g_mutex);
    if (g_on_quit && *g_on_quit) (*g_on_quit)();
    return TRUE;
}

}  // namespace

struct QuitSignalWatcher::State {
    std::function<void()> on_quit;
};

QuitSignalWatcher::QuitSignalWatcher(std::function<void()> on_quit)
    : state_(std::make_unique<State>()) {
    state_->on_quit = std::move(on_quit);
    {
        std::lock_guard lock(g_mutex);
        g_on_quit = &state_->on_quit;
        g_requested = false;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

QuitSignalWatcher::~QuitSignalWatcher() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(g_mutex);
    g_on_quit = nullptr;
}

}  // namespace zuxa::platform
