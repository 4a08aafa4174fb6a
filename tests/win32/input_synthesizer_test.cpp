// SendInput typing into an EDIT control of the test's own window, read back from the control.
// The cases are the ones every back end shares (support/typing_behaviours.cpp); this is their
// Win32 driver.
#include "platform/input_synthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "support/typing_behaviours.h"
#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

using test::pump_until;
using test::TypingBehaviour;

// Gives the shared typing cases a Win32 desktop to act on. Keys that stand for the user's go
// through xdotool on the X side, and whatever arrives is read from the EDIT control in target_, as
// text, key strokes, characters or wheel deltas. X input reaches Wine with a delay, so press()
// (for lock keys) and hold() wait until the Win32 key state shows the change. Keys put down by
// hold() are noted in held_, and the destructor lets go of those that a case left down.
int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return test::run_host_program(args);
}

// Letter keys are numbered by their capitals: "c" gives 'c' - 'a' + 'A' = 67. An unknown name
// throws, since a made-up code would merely look like a key that was never pressed.
int virtual_key(const std::string& name) {
    if (name == "ctrl") return VK_CONTROL;
    if (name == "alt") return VK_MENU;
    if (name == "shift") return VK_SHIFT;
    if (name == "enter") return VK_RETURN;
    if (name == "backspace") return VK_BACK;
    if (name == "tab") return VK_TAB;
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return name[0] - 'a' + 'A';
    throw std::invalid_argument("no virtual key for " + name);
}

// The order is fixed and presses() compares the result as text, so a case has to write
// "ctrl+shift+v" and not "shift+ctrl+v".
std::string modifiers(const test::Stroke& stroke) {
    return std::string(stroke.ctrl ? "ctrl+" : "") + (stroke.alt ? "alt+" : "") +
           (stroke.shift ? "shift+" : "");
}

// A window of the test's own, focused, with the pointer over its control.
class Win32TypingDesktop : public test::TypingDesktop {
  public:
    Win32TypingDesktop() {
        RECT r{};
        GetWindowRect(target_.edit(), &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        if (!target_.focus()) throw std::runtime_error("the test window did not get the focus");
    }
    ~Win32TypingDesktop() override {
        // release() erases from held_ while it walks its argument, so it gets a copy; passing
        // held_ itself would invalidate the loop's iterators.
        if (!held_.empty()) release(std::vector<std::string>(held_));
    }

    std::string text() override { return target_.text(); }
    std::string wait_for_text(const std::string& expected) override {
        return target_.wait_for_text(expected);
    }
    // The control keeps a line break as CRLF, erases with Backspace and copies on Ctrl+C.
    std::string shown(const std::string& typed) override {
        std::string out;
        for (const char c : test::with_line_breaks(typed, "\r\n")) {
            if (c == '\b') {
                // Backspace takes a line break as one unit: "a", CRLF, Backspace leaves "a", not
                // "a" with a stray \r.
                if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) {
                    out.resize(out.size() - 2);
                } else {
                    // Removes a whole UTF-8 character. For "é", the bytes C3 A9, A9 & C0 is 80 and
                    // goes in the loop, C3 & C0 is C0 and stops it, and the line below takes the
                    // lead byte. On empty text nothing happens.
                    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
                        out.pop_back();
                    if (!out.empty()) out.pop_back();
                }
            } else if (c != '\x03') {
                out += c;
            }
        }
        return out;
    }
    int presses(const std::string& key) override {
        // Splits at the last plus and keeps it with the modifiers, as modifiers() writes them:
        // "ctrl+shift+v" gives the name "v" and the prefix "ctrl+shift+". A key without a plus
        // counts only strokes that had no modifier.
        const auto plus = key.rfind('+');
        const std::string name = plus == std::string::npos ? key : key.substr(plus + 1);
        const std::string wanted = plus == std::string::npos ? "" : key.substr(0, plus + 1);
        const int vk = virtual_key(name);
        const auto& keys = target_.key_strokes();
        return static_cast<int>(std::count_if(keys.begin(), keys.end(), [&](const auto& k) {
            return k.code == vk && modifiers(k) == wanted;
        }));
    }
    std::vector<std::string> letters() override {
        std::vector<std::string> out;
        for (const auto& c : target_.char_strokes()) {
            // Control codes, such as 3 for Ctrl+C, and capitals fall outside this range and are
            // left out.
            if (c.code >= 'a' && c.code <= 'z') {
                out.push_back(modifiers(c) + static_cast<char>(c.code));
            }
        }
        return out;
    }
    std::vector<int> wheel() override { return target_.wheel_deltas(); }
    int wheel_for(int amount) override { return amount; }  // as WM_MOUSEWHEEL deltas, exactly
    // The keyboard layout, every key still down and Caps Lock.
    std::string keyboard_state() override {
        std::ostringstream state;
        state << "layout " << reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(0)) << ", down";
        // Starting at VK_BACK, which is 8, leaves out the mouse buttons, whose codes lie below it.
        for (int vk = VK_BACK; vk < 256; ++vk) {
            if (GetAsyncKeyState(vk) & 0x8000) state << ' ' << vk;
        }
        // For a lock key the lowest bit is the toggle state, whereas the 0x8000 above tells
        // whether a key is down.
        state << ", caps lock " << (GetKeyState(VK_CAPITAL) & 1);
        return state.str();
    }
    void select_all() override { SendMessageW(target_.edit(), EM_SETSEL, 0, -1); }
    bool move_pointer(int x, int y) override { return SetCursorPos(x, y) != 0; }
    // On the X side, as the user's keyboard; Wine sees a lock key's new state a moment later.
    bool press(const std::string& key) override {
        const int lock = key == "Caps_Lock" ? VK_CAPITAL : key == "Num_Lock" ? VK_NUMLOCK : 0;
        // Read before the key goes out, as the wait below looks for the opposite state. For other
        // keys lock is 0 and there is no wait.
        const bool was_on = lock && (GetKeyState(lock) & 1);
        if (xdotool({"key", key}) != 0) return false;
        return !lock || pump_until([&] { return ((GetKeyState(lock) & 1) != 0) != was_on; });
    }
    // On the X side too; Wine sees them held a moment later.
    bool hold(const std::vector<std::string>& keys) override {
        std::vector<std::string> args = {"keydown"};
        args.insert(args.end(), keys.begin(), keys.end());
        // Noted before xdotool runs, so that keys it pressed before failing are still released by
        // the destructor.
        held_.insert(held_.end(), keys.begin(), keys.end());
        if (xdotool(args) != 0) return false;
        return pump_until([&] {
            return std::all_of(keys.begin(), keys.end(), [](const std::string& key) {
                return (GetAsyncKeyState(virtual_key(key)) & 0x8000) != 0;
            });
        });
    }
    bool release(const std::vector<std::string>& keys) override {
        std::vector<std::string> args = {"keyup"};
        args.insert(args.end(), keys.begin(), keys.end());
        for (const auto& key : keys) {
            // Drops every entry of this name, so one release is enough for a key that was held
            // twice.
            held_.erase(std::remove(held_.begin(), held_.end(), key), held_.end());
        }
        return xdotool(args) == 0;
    }
    bool wait(const std::function<bool()>& condition, std::chrono::milliseconds limit) override {
        return pump_until(condition, limit);
    }

  private:
    test::EditWindow target_;
    std::vector<std::string> held_;
};

INSTANTIATE_TEST_SUITE_P(Win32, TypingBehaviour,
                         ::testing::Values(test::TypingBackEnd{
                             "Win32", [] { return std::make_unique<Win32TypingDesktop>(); }}),
                         test::typing_back_end_name);

}  // namespace
}  // namespace zuxa::platform
