/*
 * Serves global hotkeys from a worker thread, because Windows posts WM_HOTKEY to the thread that
 * registered the key. The first register_hotkey starts that thread; a registration from another
 * thread is posted to it as a job while the caller blocks on a future. A press puts the hotkey's
 * id in waiting_release, a timer polls until the key is up, and the action then runs on the worker
 * thread. unregister_all posts a stop, which ends the loop.
 */
#include "platform/win32/win32_global_hotkeys.h"

#include <windows.h>

#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "platform/hotkey_combination.h"

namespace zuxa::platform {

namespace {

const UINT WM_ZUXA_JOB = WM_APP + 1;
const UINT WM_ZUXA_STOP = WM_APP + 2;
const UINT_PTR RELEASE_TIMER = 1;

// Returns 0 for an unknown key, which add() turns into an error. Letters and digits have their
// upper-case ASCII code: "a" gives 65.
UINT virtual_key(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        if ((c >= 'a' && c <= 'z')) return static_cast<UINT>(c - 'a' + 'A');
        if (c >= '0' && c <= '9') return static_cast<UINT>(c);
        // Depends on the keyboard layout. The high byte holds the shift state and is dropped, so
        // on a US layout "?" and "/" name the same key.
        const SHORT vk = VkKeyScanA(c);
        return vk == -1 ? 0 : static_cast<UINT>(vk & 0xFF);
    }
    static const std::map<std::string, UINT> NAMED = {
        {"space", VK_SPACE}, {"enter", VK_RETURN},  {"return", VK_RETURN},  {"tab", VK_TAB},
        {"esc", VK_ESCAPE},  {"escape", VK_ESCAPE}, {"backspace", VK_BACK}, {"delete", VK_DELETE}};
    if (auto it = NAMED.find(key); it != NAMED.end()) return it->second;
    // "f5" gives VK_F1 + 4; "f0" and "f25" fall through to 0.
    if (key[0] == 'f' && key.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int n = std::stoi(key.substr(1));
        if (n >= 1 && n <= 24) return static_cast<UINT>(VK_F1 + n - 1);
    }
    return 0;
}

struct Hotkey {
    UINT vk;
    std::function<void()> action;
};

}  // namespace

struct Win32GlobalHotkeys::Worker {
    DWORD thread_id = 0;
    std::thread thread;
    std::map<int, Hotkey> hotkeys;  // by id; touched on the worker thread only
    int next_id = 1;
    std::set<int> waiting_release;  // hotkeys whose key is still down, several at once

    void fire_released() {
        for (auto pending = waiting_release.begin(); pending != waiting_release.end();) {
            auto it = hotkeys.find(*pending);
            // The high bit is set while the key is down. The modifiers are not looked at, so they
            // may still be held when the action runs.
            if (it != hotkeys.end() &&
                (GetAsyncKeyState(static_cast<int>(it->second.vk)) & 0x8000)) {
                ++pending;
                continue;
            }
            pending = waiting_release.erase(pending);
            if (it == hotkeys.end() || !it->second.action) continue;
            // An exception that left the thread function would end the program.
            try {
                it->second.action();
            } catch (const std::exception& e) {
                std::cerr << "Hotkey action failed: " << e.what() << std::endl;
            } catch (...) {
                std::cerr << "Hotkey action failed" << std::endl;
            }
        }
    }

    void run(std::promise<void>* ready) {
        MSG msg;
        // Has to come before ready is set: PostThreadMessageW fails for a thread without a queue.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the queue
        thread_id = GetCurrentThreadId();
        ready->set_value();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_ZUXA_STOP) break;
            if (msg.message == WM_ZUXA_JOB) {
                auto* job = reinterpret_cast<std::function<void()>*>(msg.lParam);
                (*job)();
                delete job;
            } else if (msg.message == WM_HOTKEY) {
                waiting_release.insert(static_cast<int>(msg.wParam));
                // WM_HOTKEY tells of the press alone, so the release is found by polling every 10
                // ms.
                SetTimer(nullptr, RELEASE_TIMER, 10, nullptr);
            } else if (msg.message == WM_TIMER && !waiting_release.empty()) {
                fire_released();
                if (waiting_release.empty()) KillTimer(nullptr, msg.wParam);
            }
        }
        // Without a window, a hotkey can be unregistered only by the thread that registered it.
        for (const auto& [id, hotkey] : hotkeys) UnregisterHotKey(nullptr, id);
        hotkeys.clear();
        // Jobs posted after the stop are dropped; free them.
        while (PeekMessageW(&msg, nullptr, WM_ZUXA_JOB, WM_ZUXA_JOB, PM_REMOVE)) {
            auto* job = reinterpret_cast<std::function<void()>*>(msg.lParam);
            delete job;
        }
    }

    bool add(const HotkeyCombination& combo, std::function<void()> action, std::string* error) {
        const UINT vk = virtual_key(combo.key);
        if (vk == 0) {
            if (error) *error = combo.display_name() + ": no such key on this keyboard";
            return false;
        }
        // Auto-repeat of a held combination sends no further WM_HOTKEY.
        UINT modifiers = MOD_NOREPEAT;
        if (combo.ctrl) modifiers |= MOD_CONTROL;
        if (combo.alt) modifiers |= MOD_ALT;
        if (combo.shift) modifiers |= MOD_SHIFT;
        if (combo.super) modifiers |= MOD_WIN;
        const int id = next_id++;
        if (!RegisterHotKey(nullptr, id, modifiers, vk)) {
            const DWORD code = GetLastError();
            if (error) {
                *error = combo.display_name() +
                         (code == ERROR_HOTKEY_ALREADY_REGISTERED
                              ? " is already registered by another program"
                              : " could not be registered (error " + std::to_string(code) + ")");
            }
            return false;
        }
        hotkeys[id] = Hotkey{vk, std::move(action)};
        return true;
    }
};

Win32GlobalHotkeys::Win32GlobalHotkeys() = default;

Win32GlobalHotkeys::~Win32GlobalHotkeys() {
    unregister_all();
}

bool Win32GlobalHotkeys::register_hotkey(const std::string& combination,
                                         std::function<void()> action, std::string* error) {
    const auto combo = HotkeyCombination::parse(combination, error);
    if (!combo) return false;
    if (!worker_) {
        auto worker = std::make_shared<Worker>();
        std::promise<void> ready;
        auto started = ready.get_future();
        // The thread's copy of the pointer keeps the Worker alive until run() returns, even once
        // detached.
        worker->thread = std::thread([worker, &ready] { worker->run(&ready); });
        started.wait();
        worker_ = worker;
    }
    Worker* w = worker_.get();
    // An action may register a hotkey itself; waiting for a posted job here would block the very
    // thread that has to run it.
    if (GetCurrentThreadId() == w->thread_id) return w->add(*combo, std::move(action), error);
    std::promise<std::pair<bool, std::string>> done;
    auto answer = done.get_future();
    // The captures refer to this stack frame, which outlives their use because answer.get() blocks
    // until the job has set its result. Once posted, the job belongs to the worker.
    auto* job = new std::function<void()>([&] {
        std::string why;
        const bool ok = w->add(*combo, std::move(action), &why);
        done.set_value({ok, why});
    });
    if (!PostThreadMessageW(w->thread_id, WM_ZUXA_JOB, 0, reinterpret_cast<LPARAM>(job))) {
        delete job;
        if (error) *error = "the hotkey thread does not answer";
        return false;
    }
    auto [ok, why] = answer.get();
    if (!ok && error) *error = why;
    return ok;
}

void Win32GlobalHotkeys::unregister_all() noexcept {
    try {
        // worker_ is emptied first, so a later register_hotkey starts a new thread.
        std::shared_ptr<Worker> worker = std::move(worker_);
        worker_.reset();
        if (!worker) return;
        PostThreadMessageW(worker->thread_id, WM_ZUXA_STOP, 0, 0);
        if (GetCurrentThreadId() == worker->thread_id) {
            worker->thread.detach();  // called from an action; the loop ends after it
        } else if (worker->thread.joinable()) {
            // After this no action is running and the hotkeys are given back.
            worker->thread.join();
        }
    } catch (...) {
    }
}

}  // namespace zuxa::platform
