// SendInput typing into an EDIT control of the test's own window, read back from the control.
#include "platform/input_synthesizer.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>

#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

using test::EditWindow;

// The control keeps a line break as CRLF.
std::string as_edit_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class Win32InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        synth_ = create_input_synthesizer();
        RECT r{};
        GetWindowRect(target_.edit(), &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ASSERT_TRUE(target_.focus()) << "the test window did not get the focus";
    }
    void TearDown() override { set_failsafe_enabled(false); }

    EditWindow target_;
    std::unique_ptr<InputSynthesizer> synth_;
};

const std::vector<std::string> TEXTS = {
    "Hello, World! The quick brown fox jumps over the lazy dog 0123456789",
    "`~!@#$%^&*()-_=+[]{}\\|;:'\",.<>/? tab\there",
    "é ü ß ñ àèìòù ç",
    "€ — “ ” – … ‘ ’",
    "Ü Æ Ø Å É Ñ",
    "Grüße, Señor — “quoted” costs €5.",
    "αβγδεζηθικλμνξοπρστυφχψω ΑΒΓΔ АБВГДЕЖЗ 日本語 ✓",
    "emoji 😀 and 𝄞 outside the basic plane",
    "first line\nsecond line\r\nthird\ttabbed",
};

TEST_F(Win32InputTest, TypesEveryTextExactly) {
    std::string expected;
    size_t characters = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& text : TEXTS) {
        synth_->type_text(text);
        std::string normalised = text;
        for (size_t p; (p = normalised.find("\r\n")) != std::string::npos;) normalised.erase(p, 1);
        expected += as_edit_text(normalised);
        characters += test::widen(text).size();
        ASSERT_EQ(target_.wait_for_text(expected), expected) << "while typing: " << text;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "typed " << characters << " UTF-16 units exactly in " << seconds * 1000
              << " ms: " << static_cast<int>(characters / seconds) << " per second\n";
}

TEST_F(Win32InputTest, NamedKeysArriveAsKeys) {
    synth_->type_text("a");
    synth_->press_key("enter");
    synth_->press_key("space");
    synth_->press_key("tab");
    synth_->type_text("b");
    EXPECT_EQ(target_.wait_for_text("a\r\n \tb"), "a\r\n \tb");
    synth_->press_key("backspace");
    EXPECT_TRUE(test::wait_until([&] { return target_.text() == "a\r\n \t"; })) << target_.text();
    EXPECT_THROW(synth_->press_key("no-such-key"), InputError);
}

TEST_F(Win32InputTest, CopySendsControlC) {
    synth_->type_text("copy me");
    ASSERT_EQ(target_.wait_for_text("copy me"), "copy me");
    SendMessageW(target_.edit(), EM_SETSEL, 0, -1);
    synth_->press_copy();
    EXPECT_TRUE(test::wait_until([&] {
        const auto& keys = target_.key_downs();
        return std::find(keys.begin(), keys.end(), 'C') != keys.end();
    }));
    EXPECT_EQ(target_.text(), "copy me");  // copied, not typed over
}

TEST_F(Win32InputTest, ScrollArrivesAsWheelMessagesOfTheRequestedAmount) {
    const auto total = [&] {
        const auto& deltas = target_.wheel_deltas();
        return std::accumulate(deltas.begin(), deltas.end(), 0);
    };
    synth_->scroll(240);
    EXPECT_TRUE(test::wait_until([&] { return total() == 240; })) << total();
    synth_->scroll(-600);
    EXPECT_TRUE(test::wait_until([&] { return total() == -360; })) << total();
    synth_->scroll(30);  // less than a notch still arrives
    EXPECT_TRUE(test::wait_until([&] { return total() == -330; })) << total();
    synth_->scroll(0);
    test::pump_messages(std::chrono::milliseconds(50));
    EXPECT_EQ(total(), -330);
}

TEST_F(Win32InputTest, FailSafeAtTheTopLeftCornerRefusesEveryRequest) {
    set_failsafe_enabled(true);
    ASSERT_TRUE(SetCursorPos(0, 0));
    try {
        synth_->type_text("refused");
        FAIL() << "typing went ahead with the pointer in the corner";
    } catch (const FailSafeError& e) {
        EXPECT_NE(std::string(e.what()).find("Fail-safe"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("(0, 0)"), std::string::npos);
    }
    EXPECT_THROW(synth_->press_key("enter"), FailSafeError);
    EXPECT_THROW(synth_->press_copy(), FailSafeError);
    EXPECT_THROW(synth_->scroll(-600), FailSafeError);
    test::pump_messages(std::chrono::milliseconds(50));
    EXPECT_EQ(target_.text(), "");
    EXPECT_TRUE(target_.wheel_deltas().empty());

    SetCursorPos(1, 0);
    synth_->type_text("ok");
    EXPECT_EQ(target_.wait_for_text("ok"), "ok");

    set_failsafe_enabled(false);
    SetCursorPos(0, 0);
    synth_->type_text("!");
    EXPECT_EQ(target_.wait_for_text("ok!"), "ok!");
}

TEST_F(Win32InputTest, ModifiersStillHeldOnTheKeyboardAreReleasedBeforeTyping) {
    // Held on the X side, as if the user kept them down after a hotkey.
    struct Release {
        ~Release() { test::run_host_program({"/usr/bin/xdotool", "keyup", "ctrl", "alt"}); }
    } release;
    ASSERT_EQ(test::run_host_program({"/usr/bin/xdotool", "keydown", "ctrl", "alt"}), 0);
    ASSERT_TRUE(test::wait_until([] { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }));
    synth_->type_text("abc");
    EXPECT_EQ(target_.wait_for_text("abc"), "abc");
}

TEST_F(Win32InputTest, RequestsFromSeveralThreadsDoNotInterleave) {
    const std::string a = "aaaaaaaaaaaaaaaaaaaa", b = "éééééééééééééééééééé";
    auto first = std::async(std::launch::async, [&] { synth_->type_text(a); });
    auto second = std::async(std::launch::async, [&] { synth_->type_text(b); });
    first.get();
    second.get();
    const std::string got = target_.wait_for_text(a + b);
    EXPECT_TRUE(got == a + b || got == b + a) << got;
}

}  // namespace
}  // namespace zuxa::platform
