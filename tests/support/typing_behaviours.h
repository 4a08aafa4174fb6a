#pragma once

// What typing must do on every back end, written once: a back end supplies a driver for its
// desktop (TypingDesktop) and instantiates the cases with it:
//   INSTANTIATE_TEST_SUITE_P(X11, TypingBehaviour, ::testing::Values(TypingBackEnd{...}),
//                            typing_back_end_name);
// The standard library, GoogleTest and the synthesizer's interface only, so that every back end
// builds it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/input_synthesizer.h"
#include "support/desktop_back_end.h"

namespace zuxa::test {

// A window of the test's own with the keyboard focus and the pointer over it, seen from the
// window's side, and the keyboard and pointer the user holds.
class TypingDesktop {
  public:
    virtual ~TypingDesktop() = default;

    // The text the window shows; the same once it has at least as many characters as `expected`.
    virtual std::string text() = 0;
    virtual std::string wait_for_text(const std::string& expected) = 0;
    // What the window shows after receiving `typed`, where "\n", "\r\n" and "\r" stand for
    // Enter, "\b" for Backspace and "\x03" for Ctrl+C.
    virtual std::string shown(const std::string& typed) = 0;
    // How often the window received `key` ("enter", "backspace", "tab", "ctrl+c") with exactly
    // these modifiers.
    virtual int presses(const std::string& key) = 0;
    // The letters a to z the window received, in order, each with the modifiers held then
    // ("a", "shift+b", "ctrl+alt+c").
    virtual std::vector<std::string> letters() = 0;
    // The wheel turns the window received, in order, in the synthesizer's units (120 a notch).
    virtual std::vector<int> wheel() = 0;
    // The wheel turns a scroll request of `amount` arrives as, added up.
    virtual int wheel_for(int amount) = 0;
    // Whatever typing may change and has to give back (the keymap, keys left down), as text.
    virtual std::string keyboard_state() = 0;
    // Makes the window's text the selection, for a copy.
    virtual void select_all() = 0;

    // Moves the pointer to screen coordinates.
    virtual bool move_pointer(int x, int y) = 0;
    // Presses and releases a key of the real keyboard ("Caps_Lock"), and returns once it is seen.
    virtual bool press(const std::string& key) = 0;
    // Holds keys down on the real keyboard ("ctrl", "alt", "shift") until they are seen held, and
    // lets them go.
    virtual bool hold(const std::vector<std::string>& keys) = 0;
    virtual bool release(const std::vector<std::string>& keys) = 0;
    // wait_until, with whatever this desktop needs handled meanwhile.
    virtual bool wait(const std::function<bool()>& condition, std::chrono::milliseconds limit) = 0;
};

using TypingBackEnd = DesktopBackEnd<TypingDesktop>;
inline constexpr auto typing_back_end_name = back_end_name<TypingDesktop>;

// `typed` with each line break in it ("\r\n", "\n" or "\r", one Enter each) written as
// `line_break`, as a window shows it.
std::string with_line_breaks(const std::string& typed, const std::string& line_break);

class TypingBehaviour : public DesktopCases<TypingDesktop> {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<platform::InputSynthesizer> synth_;
};

}  // namespace zuxa::test
