// Typing into a real client under Xvfb, read back from what the client itself received. The
// cases every back end shares are in support/typing_behaviours.cpp; this is their X11 driver and
// the case only X11 has, a layout switched under the synthesizer.
#include "platform/input_synthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "platform/desktop_helpers.h"
#include "support/temp_dir.h"
#include "support/typing_behaviours.h"
#include "support/typing_texts.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace zuxa::platform {
namespace {

using test::desktop_available;
using test::TypingBehaviour;

std::vector<KeySym> keyboard_mapping() {
    Display* dpy = XOpenDisplay(nullptr);
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> all(syms, syms + (max - min + 1) * per);
    XFree(syms);
    XCloseDisplay(dpy);
    return all;
}

// The recording client of typing_target.cpp, focused, with the pointer over it.
class X11TypingDesktop : public test::TypingDesktop {
  public:
    X11TypingDesktop() : target_(dir_.path()) { test::warp_pointer(100, 100, target_.window()); }
    ~X11TypingDesktop() override {
        if (!held_.empty()) release(std::vector<std::string>(held_.begin(), held_.end()));
    }

    std::string text() override { return target_.text(); }
    std::string wait_for_text(const std::string& expected) override {
        return target_.wait_for_text(expected);
    }
    // The client writes each key's character: one "\r" for every kind of line break, "\b" for
    // Backspace, "\x03" for Ctrl+C.
    std::string shown(const std::string& typed) override {
        return test::with_line_breaks(typed, "\r");
    }
    int presses(const std::string& key) override {
        const auto all = strokes();
        return static_cast<int>(std::count(all.begin(), all.end(), key));
    }
    std::vector<std::string> letters() override {
        std::vector<std::string> out;
        for (const auto& stroke : strokes()) {
            const char last = stroke.back();
            const bool letter = last >= 'a' && last <= 'z' &&
                                (stroke.size() == 1 || stroke[stroke.size() - 2] == '+');
            if (letter) out.push_back(stroke);
        }
        return out;
    }
    std::vector<int> wheel() override {
        std::vector<int> turns;
        std::istringstream lines(target_.keys());
        for (std::string line; std::getline(lines, line);) {
            if (line == "button 4") turns.push_back(120);
            if (line == "button 5") turns.push_back(-120);
        }
        return turns;
    }
    // Whole notches of buttons 4 and 5: the nearest number, at least one.
    int wheel_for(int amount) override {
        const int notches = std::max(1, (std::abs(amount) + 60) / 120);
        return (amount > 0 ? 120 : -120) * notches;
    }
    // Keycodes borrowed for missing characters show in the mapping until they are emptied.
    std::string keyboard_state() override {
        std::string state;
        for (KeySym sym : keyboard_mapping()) state += std::to_string(sym) + " ";
        return state;
    }
    void select_all() override {}  // the client keeps no selection
    bool move_pointer(int x, int y) override {
        test::warp_pointer(x, y);
        return true;
    }
    bool press(const std::string& key) override { return test::run({"xdotool", "key", key}) == 0; }
    bool hold(const std::vector<std::string>& keys) override {
        std::vector<std::string> argv = {"xdotool", "keydown"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        held_.insert(held_.end(), keys.begin(), keys.end());
        return test::run(argv) == 0;
    }
    bool release(const std::vector<std::string>& keys) override {
        std::vector<std::string> argv = {"xdotool", "keyup"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        for (const auto& key : keys)
            held_.erase(std::remove(held_.begin(), held_.end(), key), held_.end());
        return test::run(argv) == 0;
    }
    bool wait(const std::function<bool()>& condition, std::chrono::milliseconds limit) override {
        return test::wait_until(condition, limit);
    }

  private:
    // Each key press the client logged ("keysym state"), as "ctrl+alt+shift+name" with the
    // names of the shared cases.
    std::vector<std::string> strokes() {
        std::vector<std::string> out;
        std::istringstream lines(target_.keys());
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            if (space == std::string::npos || line.rfind("button ", 0) == 0) continue;
            std::string name = line.substr(0, space);
            const unsigned state = static_cast<unsigned>(std::stoul(line.substr(space + 1)));
            if (name == "Return") name = "enter";
            if (name == "BackSpace") name = "backspace";
            if (name == "Tab") name = "tab";
            std::string modifiers;
            if (state & ControlMask) modifiers += "ctrl+";
            if (state & Mod1Mask) modifiers += "alt+";
            if (state & ShiftMask) modifiers += "shift+";
            out.push_back(modifiers + name);
        }
        return out;
    }

    test::TempDir dir_;
    test::TypingTarget target_;
    std::vector<std::string> held_;
};

std::unique_ptr<test::TypingDesktop> open_x11_desktop() {
    if (!desktop_available()) return nullptr;
    return std::make_unique<X11TypingDesktop>();
}

INSTANTIATE_TEST_SUITE_P(X11, TypingBehaviour,
                         ::testing::Values(test::TypingBackEnd{"X11", open_x11_desktop}),
                         test::typing_back_end_name);

class X11InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
        desktop_ = std::make_unique<X11TypingDesktop>();
        synth_ = create_input_synthesizer();
    }

    std::unique_ptr<X11TypingDesktop> desktop_;
    std::unique_ptr<InputSynthesizer> synth_;
};

TEST_F(X11InputTest, TypesExactlyOnAGermanLayout) {
    if (test::run({"setxkbmap", "-layout", "de"}) != 0) GTEST_SKIP() << "no setxkbmap";
    struct Restore {
        ~Restore() { test::run({"setxkbmap", "-layout", "us"}); }
    } restore;
    const std::string& text = test::GERMAN_LAYOUT_TEXT;
    synth_ = create_input_synthesizer();
    synth_->type_text(text);
    EXPECT_EQ(desktop_->wait_for_text(text), text);
}

void lock_group(unsigned int group) {
    Display* dpy = XOpenDisplay(nullptr);
    XkbLockGroup(dpy, XkbUseCoreKbd, group);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

void lock_caps(bool on) {
    Display* dpy = XOpenDisplay(nullptr);
    XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// The synthesizer keeps what it read of the keymap between requests: a layout, group or lock
// switched between two of them must be seen by the second.
TEST_F(X11InputTest, AKeyboardSwitchedBetweenTwoRequestsIsTypedWithTheNewOne) {
    // Each is in effect once it returns: the commands and helpers wait for the server.
    struct Switch {
        const char* name;
        const char* layout;  // before the first request
        std::function<void()> apply;
    };
    const std::vector<Switch> switches = {
        {"to a layout without Latin letters", "us",
         [] {
             test::run({"setxkbmap", "-layout", "ru"});
         }},
        {"to the second group", "us,ru", [] { lock_group(1); }},
        {"Caps Lock on", "us", [] { lock_caps(true); }},
    };
    // On the keys of the first layout: no keymap change of the synthesizer's own hides a switch.
    const std::string text = "Type Me, 42! ";
    for (const auto& change : switches) {
        SCOPED_TRACE(change.name);
        struct Restore {
            ~Restore() {
                lock_caps(false);
                test::run({"setxkbmap", "-layout", "us"});
                lock_group(0);
            }
        } restore;
        ASSERT_EQ(test::run({"setxkbmap", "-layout", change.layout}), 0);
        test::TempDir dir;
        test::TypingTarget target(dir.path(), "switch-target");
        synth_->type_text(text);
        ASSERT_EQ(target.wait_for_text(text), text);
        change.apply();
        synth_->type_text(text);
        EXPECT_EQ(target.wait_for_text(text + text), text + text);
    }
}

// A client that looks its keys up late sees each keymap change that followed a key before the
// key itself. Borrowed keycodes must stay readable for it: a level in use keeps its keysym while
// the free levels of its key are filled (the second and third requests widen keys the first one
// just typed on), and a keysym is replaced only once its last key has aged (the CJK line has more
// distinct characters than every spare level holds). The lag stays well below that age.
TEST_F(X11InputTest, AClientReadingItsKeysLateGetsExactlyTheText) {
    test::TempDir dir;
    test::TypingTarget late(dir.path(), "late-target", std::chrono::milliseconds(60));
    const std::vector<std::string> requests = {
        "αβγδεζηθικ",
        "АБВГДЕЖЗИЙКЛМНОПРСТ",
        "աբգդեզէըթժիլխծկհձղճմ",
        *std::find_if(test::LINE_TEXTS.begin(), test::LINE_TEXTS.end(),
                      [](const std::string& line) { return line.rfind("一丁七", 0) == 0; }),
    };
    const auto before = keyboard_mapping();
    std::string expected;
    for (const auto& text : requests) {
        synth_->type_text(text);
        expected += text;
    }
    EXPECT_EQ(late.wait_for_text(expected), expected);
    EXPECT_TRUE(test::wait_until([&] { return keyboard_mapping() == before; }))
        << "the borrowed keycodes were not given back";
}

}  // namespace
}  // namespace zuxa::platform
