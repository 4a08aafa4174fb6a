/*
 * Reports key and button presses through low-level hooks. The constructor starts a thread that
 * sets both hooks and then waits in a message loop, through which Windows calls the hook
 * procedures; these find their watcher in the thread-local `hooked` and hand the press to _press,
 * so the callback runs on that thread. The destructor ends the loop with WM_QUIT.
 */
#include "platform/win32/win32_user_input_watcher.h"

#include <windows.h>

#include <future>
#include <stdexcept>
#include <string>

#include "platform/backend_log.h"

namespace zuxa::platform {

namespace {

// Hook procedures run on the thread that set them, inside its message loop.
thread_local Win32UserInputWatcher* hooked = nullptr;

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data) {
    // Keys pressed while Alt is held arrive as WM_SYSKEYDOWN.
    if (code == HC_ACTION && hooked && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        hooked->_press((key->flags & LLKHF_INJECTED) != 0, key->dwExtraInfo);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM data) {
    const bool button = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN ||
                        message == WM_MBUTTONDOWN || message == WM_XBUTTONDOWN;
    if (code == HC_ACTION && hooked && button) {
        const auto* mouse = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
        hooked->_press((mouse->flags & LLMHF_INJECTED) != 0, mouse->dwExtraInfo);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

Win32UserInputWatcher::Win32UserInputWatcher(Callback on_input) : on_input_(std::move(on_input)) {
    std::promise<std::string> started;  // empty: both hooks set
    auto answer = started.get_future();
    thread_ = std::thread([this, &started] {
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
        const HINSTANCE module = GetModuleHandleW(nullptr);
        HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, module, 0);
        HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, module, 0);
        // Both hooks or none: if one was set, it is removed before the failure is reported.
        if (!keyboard || !mouse) {
            const DWORD error = GetLastError();
            if (keyboard) UnhookWindowsHookEx(keyboard);
            if (mouse) UnhookWindowsHookEx(mouse);
            started.set_value("the input hooks cannot be set (error " + std::to_string(error) +
                              ")");
            return;
        }
        // No press can come earlier, since the hooks are called only while this thread fetches
        // messages.
        hooked = this;
        thread_id_ = GetCurrentThreadId();  // read once `started` has its value
        started.set_value("");
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        hooked = nullptr;
        UnhookWindowsHookEx(keyboard);
        UnhookWindowsHookEx(mouse);
    });
    const std::string failure = answer.get();
    if (!failure.empty()) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // std::thread would end the program.
        thread_.join();
        throw std::runtime_error(failure);
    }
}

Win32UserInputWatcher::~Win32UserInputWatcher() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    // Waits until the hooks are removed, because _press uses members that are destroyed next.
    thread_.join();
}

void Win32UserInputWatcher::_press(bool injected, std::uintptr_t extra_info) {
    if (!is_own_input(injected, extra_info) && on_input_) on_input_();
    // Counted last, so whoever sees the number rise knows that the callback for that press has
    // returned.
    presses_seen_.fetch_add(1);
}

}  // namespace zuxa::platform
