// RegisterHotKey under Wine: the combinations are pressed on the X side (xdotool, XTest), which
// Wine receives as real keys, while an EDIT control of the test has the focus. The cases are the
// ones every back end shares (support/hotkey_behaviours.cpp); this is their Win32 driver.
#include "platform/global_hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "support/hotkey_behaviours.h"
#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;
using test::HotkeyBehaviour;
using test::pump_until;

int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_host_program(argv);
}

class Win32HotkeyDesktop : public test::HotkeyDesktop {
  public:
    Win32HotkeyDesktop() {
        if (!target_.focus()) throw std::runtime_error("the test window did not get the focus");
    }
    ~Win32HotkeyDesktop() override { xdotool({"keyup", "s", "m", "x", "alt", "ctrl"}); }

    bool press(const std::string& combination) override {
        return xdotool({"key", combination}) == 0;
    }
    bool hold(const std::string& combination) override {
        return xdotool({"keydown", combination}) == 0;
    }
    bool release(const std::vector<std::string>& keys) override {
        std::vector<std::string> args = {"keyup"};
        args.insert(args.end(), keys.begin(), keys.end());
        return xdotool(args) == 0;
    }
    // Everything pressed before has reached the control shortly after this key has (Wine does
    // not always keep the order of keys from the X side).
    std::string settled_text() override {
        xdotool({"key", "F7"});
        if (!pump_until([&] { return control_saw(VK_F7); })) {
            ADD_FAILURE() << "F7 did not arrive; " << keys_seen();
        }
        test::pump_messages(200ms);
        return target_.text();
    }
    bool window_saw(char letter) override {
        return control_saw(std::toupper(static_cast<unsigned char>(letter)));
    }
    std::string keys_seen() override {
        std::ostringstream got;
        got << "the control received the keys";
        for (int vk : target_.key_downs()) got << ' ' << vk;
        return got.str();
    }
    // win32_helper registers the combination in a process of its own.
    std::shared_ptr<void> hold_elsewhere(char letter) override {
        const int vk = std::toupper(static_cast<unsigned char>(letter));
        auto holder = std::make_shared<test::ChildProcess>(
            L"\"" + test::helper_program() + L"\" hold-hotkey " +
            std::to_wstring(MOD_CONTROL | MOD_ALT) + L" " + std::to_wstring(vk));
        if (!pump_until([&] {
                return FindWindowW(nullptr, L"zuxa hotkey holder") != nullptr ||
                       holder->exit_code();
            })) {
            ADD_FAILURE() << "the holder did not start";
            return nullptr;
        }
        if (holder->exit_code()) {
            ADD_FAILURE() << "the holder could not register the combination";
            return nullptr;
        }
        if (!target_.focus()) {
            ADD_FAILURE() << "the test window did not get the focus back";
            return nullptr;
        }
        return holder;
    }
    std::string held_elsewhere_error(const std::string& label) override {
        return label + " is already registered by another program";
    }
    bool wait(const std::function<bool()>& condition, std::chrono::milliseconds limit) override {
        return pump_until(condition, limit);
    }

  private:
    bool control_saw(int vk) const {
        const auto keys = target_.key_downs();
        return std::find(keys.begin(), keys.end(), vk) != keys.end();
    }

    test::EditWindow target_;
};

INSTANTIATE_TEST_SUITE_P(Win32, HotkeyBehaviour,
                         ::testing::Values(test::HotkeyBackEnd{
                             "Win32", [] { return std::make_unique<Win32HotkeyDesktop>(); }}),
                         test::hotkey_back_end_name);

}  // namespace
}  // namespace zuxa::platform
