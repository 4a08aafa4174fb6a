/*
 * Sends text, single keys, the copy shortcut and wheel turns to whatever window has the focus.
 * Each sending method takes the mutex, so calls from several threads do not mix, and then checks
 * the fail-safe corner before it sends. The keyboard methods next wait for the user's modifier
 * keys to come up, since a held Ctrl would turn typed letters into shortcuts. The events are
 * gathered in one list and go out in a single SendInput call, so the user's own input cannot land
 * between them.
 */
#include "platform/win32/send_input_synthesizer.h"
#include "platform/win32/win32_user_input_watcher.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

INPUT key_input(WORD vk, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    // Tells the input watcher that these keys are ours, not the user's.
    input.ki.dwExtraInfo = Win32UserInputWatcher::OWN_INPUT_MARK;
    return input;
}

// Throws InputError if fewer events were accepted than given; those already delivered are not
// taken back.
void send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return;
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
        // Blocked by another desktop or by a window of higher integrity (an elevated program).
        throw InputError("SendInput delivered " + std::to_string(sent) + " of " +
                         std::to_string(inputs.size()) +
                         " input events (the target may run with higher privileges)");
    }
}

bool is_down(int vk) {
    // The high bit tells whether the key is down now.
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

// Left and right are listed apart, so that a release goes to the very key that is held.
const int MODIFIER_KEYS[] = {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU,
                             VK_LSHIFT,   VK_RSHIFT,   VK_LWIN,  VK_RWIN};

}  // namespace

// Throws FailSafeError when the pointer is at exactly (0, 0), which lets the user stop the input
// by moving the mouse there. If the position cannot be read, input goes on.
void SendInputSynthesizer::_check_failsafe() {
    if (!failsafe_enabled()) return;
    POINT p{-1, -1};
    if (GetCursorPos(&p) && p.x == 0 && p.y == 0) {
        throw FailSafeError(
            "Fail-safe triggered: the mouse pointer is in the top-left corner (0, 0)");
    }
}

void SendInputSynthesizer::_release_held_modifiers() {
    auto held = [] {
        std::vector<int> down;
        for (int vk : MODIFIER_KEYS) {
            if (is_down(vk)) down.push_back(vk);
        }
        return down;
    };
    // The user gets one second to let go, checked every 5 ms. Keys still down after that are
    // released by synthetic key-up events; with none left, the list is empty and send does
    // nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<int> down = held();
    while (!down.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        down = held();
    }
    std::vector<INPUT> releases;
    for (int vk : down) releases.push_back(key_input(static_cast<WORD>(vk), 0, KEYEVENTF_KEYUP));
    send(releases);
}

void SendInputSynthesizer::type_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    _release_held_modifiers();
    std::vector<INPUT> inputs;
    const std::u16string units = text::utf8_to_utf16(utf8);
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // Skips the first half of a CR LF pair so that it gives one Enter: "a", CR, LF, "b"
        // becomes three key strokes, that is six events.
        if (unit == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
        if (unit == u'\n' || unit == u'\r' || unit == u'\t') {
            const WORD vk = unit == u'\t' ? VK_TAB : VK_RETURN;
            inputs.push_back(key_input(vk, 0, 0));
            inputs.push_back(key_input(vk, 0, KEYEVENTF_KEYUP));
            continue;
        }
        // Other control characters and DEL are dropped.
        if (unit < 0x20 || unit == 0x7F) continue;
        // The unit goes in the scan code with a virtual key of 0. A character outside the basic
        // plane is sent as its two surrogates, one after the other.
        inputs.push_back(key_input(0, unit, KEYEVENTF_UNICODE));
        inputs.push_back(key_input(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    send(inputs);
}

void SendInputSynthesizer::press_key(const std::string& name) {
    static const std::map<std::string, WORD> KEYS = {
        {"enter", VK_RETURN},   {"return", VK_RETURN}, {"space", VK_SPACE},  {"tab", VK_TAB},
        {"backspace", VK_BACK}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},   {"delete", VK_DELETE},
        {"up", VK_UP},          {"down", VK_DOWN},     {"left", VK_LEFT},    {"right", VK_RIGHT},
        {"home", VK_HOME},      {"end", VK_END},       {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT}};
    std::lock_guard lock(mutex_);
    _check_failsafe();
    auto it = KEYS.find(text::to_lower_ascii(name));
    // Names are matched without regard to ASCII case. An unknown one throws before any key is
    // touched.
    if (it == KEYS.end()) throw InputError("unknown key name \"" + name + "\"");
    _release_held_modifiers();
    std::vector<INPUT> inputs = {key_input(it->second, 0, 0),
                                 key_input(it->second, 0, KEYEVENTF_KEYUP)};
    send(inputs);
}

// Ctrl+C: Ctrl goes down first and comes up last, so that C is pressed and released while it is
// held.
void SendInputSynthesizer::press_copy() {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    _release_held_modifiers();
    std::vector<INPUT> inputs = {key_input(VK_CONTROL, 0, 0), key_input('C', 0, 0),
                                 key_input('C', 0, KEYEVENTF_KEYUP),
                                 key_input(VK_CONTROL, 0, KEYEVENTF_KEYUP)};
    send(inputs);
}

// Positive amounts turn the wheel away from the user, negative ones towards the user. Held
// modifiers are not waited for here.
void SendInputSynthesizer::scroll(int amount) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    if (amount == 0) return;
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_WHEEL;
    input.mi.mouseData = static_cast<DWORD>(amount);  // WHEEL_DELTA (120) is one notch
    input.mi.dwExtraInfo = Win32UserInputWatcher::OWN_INPUT_MARK;
    std::vector<INPUT> inputs = {input};
    send(inputs);
}

// The window handle as a plain number, or nullopt while no window is in the foreground, as can
// happen during a change of focus.
std::optional<std::uint64_t> SendInputSynthesizer::focused_window() {
    const HWND window = GetForegroundWindow();
    if (!window) return std::nullopt;
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

}  // namespace zuxa::platform
