// RegisterHotKey under Wine: the combinations are pressed on the X side (xdotool, XTest), which
// Wine receives as real keys, while an EDIT control of the test has the focus.
#include "platform/global_hotkeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_host_program(argv);
}

class Win32HotkeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(target_.focus()) << "the test window did not get the focus";
        hotkeys_ = create_global_hotkeys();
    }
    void TearDown() override {
        hotkeys_->unregister_all();
        xdotool({"keyup", "s", "m", "x", "alt", "ctrl"});
    }
    // Everything pressed before has reached the control shortly after this key has (Wine does
    // not always keep the order of keys from the X side).
    void settle() {
        xdotool({"key", "F7"});
        if (!wait_until([&] { return control_saw(VK_F7); })) {
            ADD_FAILURE() << "F7 did not arrive; " << keys_seen();
        }
        test::pump_messages(200ms);
    }
    std::string keys_seen() {
        std::ostringstream got;
        got << "the control received the keys";
        for (int vk : target_.key_downs()) got << ' ' << vk;
        return got.str();
    }
    bool control_saw(int vk) {
        const auto& keys = target_.key_downs();
        return std::find(keys.begin(), keys.end(), vk) != keys.end();
    }

    test::EditWindow target_;
    std::unique_ptr<GlobalHotkeys> hotkeys_;
};

TEST_F(Win32HotkeysTest, EachFiresOnceOnReleaseAndTheFocusedControlGetsNothing) {
    std::atomic<int> s{0}, m{0}, x{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+s", [&] { ++s; }, &error))
        << error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++m; }, &error))
        << error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { ++x; }, &error))
        << error;

    ASSERT_EQ(xdotool({"keydown", "ctrl+alt+s"}), 0);
    EXPECT_FALSE(wait_until([&] { return s > 0; }, 300ms)) << "fired before the release";
    ASSERT_EQ(xdotool({"keyup", "s", "alt", "ctrl"}), 0);
    EXPECT_TRUE(wait_until([&] { return s > 0; }));

    ASSERT_EQ(xdotool({"key", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(wait_until([&] { return m > 0; }));
    ASSERT_EQ(xdotool({"key", "ctrl+alt+x"}), 0);
    EXPECT_TRUE(wait_until([&] { return x > 0; }));

    settle();
    EXPECT_EQ(s.load(), 1);
    EXPECT_EQ(m.load(), 1);
    EXPECT_EQ(x.load(), 1);
    EXPECT_FALSE(control_saw('S'));
    EXPECT_FALSE(control_saw('M'));
    EXPECT_FALSE(control_saw('X'));
    EXPECT_EQ(target_.text(), "");
}

TEST_F(Win32HotkeysTest, ACombinationHeldByAnotherProcessIsNamedAndTheOthersStillWork) {
    test::ChildProcess holder(L"\"" + test::helper_program() + L"\" hold-hotkey " +
                              std::to_wstring(MOD_CONTROL | MOD_ALT) + L" " + std::to_wstring('S'));
    ASSERT_TRUE(wait_until([&] {
        return FindWindowW(nullptr, L"zuxa hotkey holder") != nullptr || holder.exit_code();
    }));
    ASSERT_FALSE(holder.exit_code()) << "the holder could not register the combination";
    ASSERT_TRUE(target_.focus());

    std::atomic<int> m{0}, x{0};
    std::string error_s, error_m, error_x;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+s", [] {}, &error_s));
    EXPECT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++m; }, &error_m))
        << error_m;
    EXPECT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { ++x; }, &error_x))
        << error_x;
    EXPECT_EQ(error_s, "Ctrl+Alt+S is already registered by another program");

    // One at a time: Wine may reorder keys pressed back to back, splitting a combination.
    ASSERT_EQ(xdotool({"key", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(wait_until([&] { return m == 1; })) << keys_seen();
    ASSERT_EQ(xdotool({"key", "ctrl+alt+x"}), 0);
    EXPECT_TRUE(wait_until([&] { return x == 1; })) << keys_seen();
}

TEST_F(Win32HotkeysTest, BadCombinationsAreRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>", [] {}, &error));
    EXPECT_NE(error.find("no key"), std::string::npos) << error;
    EXPECT_FALSE(hotkeys_->register_hotkey(
        "ctrl+alt+nosuchkey", [] {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Win32HotkeysTest, UnregisterAllGivesTheKeysBackAndAllowsNewRegistrations) {
    std::atomic<int> fired{0};
    std::string error;
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++fired; }, &error))
        << error;
    hotkeys_->unregister_all();
    hotkeys_->unregister_all();  // twice is fine

    ASSERT_EQ(xdotool({"key", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(wait_until([&] { return control_saw('M'); })) << keys_seen();
    EXPECT_EQ(fired.load(), 0);

    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+m", [&] { ++fired; }, &error))
        << error;
    ASSERT_EQ(xdotool({"key", "ctrl+alt+m"}), 0);
    EXPECT_TRUE(wait_until([&] { return fired == 1; }));
}

TEST_F(Win32HotkeysTest, AnActionMayRemoveAllHotkeys) {
    std::atomic<bool> done{false};
    std::string error;
    GlobalHotkeys* hotkeys = hotkeys_.get();
    ASSERT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [&] { hotkeys->unregister_all(), done = true; }, &error))
        << error;
    ASSERT_EQ(xdotool({"key", "ctrl+alt+x"}), 0);
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    EXPECT_TRUE(hotkeys_->register_hotkey(
        "<ctrl>+<alt>+x", [] {}, &error))
        << error;
}

}  // namespace
}  // namespace zuxa::platform
