// Hotkeys under Xvfb: xdotool sends the combination while a recording client has the focus. The
// cases are the ones every back end shares (support/hotkey_behaviours.cpp); this is their X11
// driver.
#include "platform/global_hotkeys.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/desktop_helpers.h"
#include "platform/input_synthesizer.h"
#include "support/hotkey_behaviours.h"
#include "support/temp_dir.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>

namespace zuxa::platform {
namespace {

using test::desktop_available;
using test::HotkeyBehaviour;
using test::run;
using test::wait_until;

// The recording client of typing_target.cpp, focused; keys come from xdotool.
class X11HotkeyDesktop : public test::HotkeyDesktop {
  public:
    X11HotkeyDesktop() : target_(dir_.path()) {}

    bool press(const std::string& combination) override {
        return run({"xdotool", "key", combination}) == 0;
    }
    bool hold(const std::string& combination) override {
        return run({"xdotool", "keydown", combination}) == 0;
    }
    bool release(const std::vector<std::string>& keys) override {
        std::vector<std::string> argv = {"xdotool", "keyup"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return run(argv) == 0;
    }
    // A sentinel typed through the focused target: everything sent before it has arrived then.
    std::string settled_text() override {
        create_input_synthesizer()->type_text("#");
        wait_until([&] { return target_.text().find('#') != std::string::npos; });
        std::string text = target_.text();
        const auto sentinel = text.rfind('#');
        if (sentinel == std::string::npos) return text + " (the sentinel never arrived)";
        return text.erase(sentinel, 1);
    }
    bool window_saw(char letter) override {
        std::istringstream lines(target_.keys());
        for (std::string line; std::getline(lines, line);) {
            if (line.size() > 2 && line[0] == letter && line[1] == ' ') return true;
        }
        return false;
    }
    std::string keys_seen() override { return "the target received the keys:\n" + target_.keys(); }
    // A second client grabs the combination on the root window, as another program's hotkey.
    std::shared_ptr<void> hold_elsewhere(char letter) override {
        Display* other = XOpenDisplay(nullptr);
        if (!other) {
            ADD_FAILURE() << "no second connection to the display";
            return nullptr;
        }
        const KeySym sym = XStringToKeysym(std::string(1, letter).c_str());
        XGrabKey(other, XKeysymToKeycode(other, sym), ControlMask | Mod1Mask,
                 DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        return std::shared_ptr<void>(other,
                                     [](void* d) { XCloseDisplay(static_cast<Display*>(d)); });
    }
    std::string held_elsewhere_error(const std::string& label) override {
        return label + " is already grabbed by another program";
    }
    bool wait(const std::function<bool()>& condition, std::chrono::milliseconds limit) override {
        return wait_until(condition, limit);
    }

  private:
    test::TempDir dir_;
    test::TypingTarget target_;
};

std::unique_ptr<test::HotkeyDesktop> open_x11_desktop() {
    if (!desktop_available()) return nullptr;
    return std::make_unique<X11HotkeyDesktop>();
}

INSTANTIATE_TEST_SUITE_P(X11, HotkeyBehaviour,
                         ::testing::Values(test::HotkeyBackEnd{"X11", open_x11_desktop}),
                         test::hotkey_back_end_name);

}  // namespace
}  // namespace zuxa::platform
