#pragma once

// What system-wide hotkeys must do on every back end, written once: a back end supplies a
// driver for its desktop (HotkeyDesktop) and instantiates the cases with it:
//   INSTANTIATE_TEST_SUITE_P(X11, HotkeyBehaviour, ::testing::Values(HotkeyBackEnd{...}),
//                            hotkey_back_end_name);
// The standard library, GoogleTest and the hotkeys' interface only, so that every back end
// builds it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/global_hotkeys.h"
#include "support/desktop_back_end.h"

namespace zuxa::test {

// A window of the test's own with the keyboard focus, the keyboard the user presses, and other
// programs on the same desktop.
class HotkeyDesktop {
  public:
    virtual ~HotkeyDesktop() = default;

    // Presses and releases a combination as the user does ("ctrl+alt+m"); holds one down; lets
    // keys go ({"s", "alt", "ctrl"}).
    virtual bool press(const std::string& combination) = 0;
    virtual bool hold(const std::string& combination) = 0;
    virtual bool release(const std::vector<std::string>& keys) = 0;
    // The text the window received, once everything pressed so far has reached it.
    virtual std::string settled_text() = 0;
    // Whether the window received the key of `letter` ('a' to 'z').
    virtual bool window_saw(char letter) = 0;
    // The keys the window received, for failure messages.
    virtual std::string keys_seen() = 0;
    // Another program takes Ctrl+Alt+`letter` for as long as the returned object lives; nullptr
    // (with the failure reported) when it could not.
    virtual std::shared_ptr<void> hold_elsewhere(char letter) = 0;
    // What registering `label` ("Ctrl+Alt+S") says while another program holds it.
    virtual std::string held_elsewhere_error(const std::string& label) = 0;
    // wait_until, with whatever this desktop needs handled meanwhile.
    virtual bool wait(const std::function<bool()>& condition, std::chrono::milliseconds limit) = 0;
};

using HotkeyBackEnd = DesktopBackEnd<HotkeyDesktop>;
inline constexpr auto hotkey_back_end_name = back_end_name<HotkeyDesktop>;

class HotkeyBehaviour : public DesktopCases<HotkeyDesktop> {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
};

}  // namespace zuxa::test
