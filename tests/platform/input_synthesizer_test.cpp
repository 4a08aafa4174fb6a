// Typing into a real client under Xvfb, read back from what the client itself received.
#include "platform/input_synthesizer.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "platform/desktop_helpers.h"
#include "platform/temp_dir.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>

namespace zuxa::platform {
namespace {

using test::desktop_available;
using test::TempDir;
using test::TypingTarget;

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

int count_lines(const std::string& text, const std::string& line) {
    int n = 0;
    size_t pos = 0;
    while ((pos = text.find(line + "\n", pos)) != std::string::npos) {
        if (pos == 0 || text[pos - 1] == '\n') ++n;
        pos += line.size();
    }
    return n;
}

class InputSynthesizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
        target_ = std::make_unique<TypingTarget>(dir_.path());
        synth_ = create_input_synthesizer();
        test::warp_pointer(100, 100, target_->window());
    }
    void TearDown() override { set_failsafe_enabled(false); }

    TempDir dir_;
    std::unique_ptr<TypingTarget> target_;
    std::unique_ptr<InputSynthesizer> synth_;
};

const std::vector<std::string> TEXTS = {
    "Hello, World! The quick brown fox jumps over the lazy dog 0123456789",
    "`~!@#$%^&*()-_=+[]{}\\|;:'\",.<>/? tab\there",
    "é ü ß ñ àèìòù ç",
    "€ — “ ” – … ‘ ’",
    "Ü Æ Ø Å É Ñ",
    "Grüße, Señor — “quoted” costs €5.",
    // More distinct missing characters than there are spare keycodes: their AltGr levels too.
    "αβγδεζηθικλμνξοπρστυφχψω ΑΒΓΔ АБВГДЕЖЗ 日本語 ✓",
    // More than every level of every spare keycode holds: bound in batches, each keycode given
    // another keysym only once its last key has been read.
    "一丁七万丈三上下不与丐丑专且世丘丙业丛东丝丞両丢两严並丧丨个丫中丰串临丸丹为主丽举乃久么义"
    "之乌乍乎乏乐乒乓乔乖乘乙九乞也习乡书买乱乳乾了予争事二于亏云互五井亚些亡交亥亦产亨享京亭亮"
    " 一丁七万丈三上下不与丐丑专且世丘丙业丛东丝丞両丢两严並丧丨个丫中丰串临丸丹为主丽举乃久么义",
};

TEST_F(InputSynthesizerTest, TypesEveryTextExactlyAndRestoresTheKeymap) {
    const auto before = keyboard_mapping();
    std::string expected;
    for (const auto& text : TEXTS) {
        synth_->type_text(text);
        expected += text;
        ASSERT_EQ(target_->wait_for_text(expected), expected) << "while typing: " << text;
    }
    // The borrowed keycodes are emptied again once they have not been used for a moment.
    EXPECT_TRUE(test::wait_until([&] { return keyboard_mapping() == before; }));
}

TEST_F(InputSynthesizerTest, TypesExactlyOnAGermanLayout) {
    if (test::run({"setxkbmap", "-layout", "de"}) != 0) GTEST_SKIP() << "no setxkbmap";
    struct Restore {
        ~Restore() { test::run({"setxkbmap", "-layout", "us"}); }
    } restore;
    // y and z swap, @ { } [ ] | \ ~ need AltGr, ü ö ä ß have keys of their own.
    const std::string text = "yz YZ @{}[]|\\~ €µ² äöüß ÄÖÜ Grüße — “x”";
    synth_ = create_input_synthesizer();
    synth_->type_text(text);
    EXPECT_EQ(target_->wait_for_text(text), text);
}

TEST_F(InputSynthesizerTest, FailSafeRefusesEveryRequestAndTypesNothing) {
    set_failsafe_enabled(true);
    test::warp_pointer(0, 0);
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

    test::warp_pointer(1, 0);
    synth_->type_text("ok");
    EXPECT_EQ(target_->wait_for_text("ok"), "ok");
    EXPECT_EQ(target_->keys().find("button"), std::string::npos);
    EXPECT_EQ(target_->keys().find("Return"), std::string::npos);

    set_failsafe_enabled(false);
    test::warp_pointer(0, 0);
    synth_->type_text("!");
    EXPECT_EQ(target_->wait_for_text("ok!"), "ok!");
}

TEST_F(InputSynthesizerTest, ModifiersStillHeldAreReleasedBeforeTyping) {
    // Ctrl and Alt held for good (as if the user kept them down after a hotkey).
    ASSERT_EQ(test::run({"xdotool", "keydown", "ctrl", "alt"}), 0);
    synth_->type_text("abc");
    EXPECT_EQ(target_->wait_for_text("abc"), "abc");

    // Held, then let go while the typing waits.
    ASSERT_EQ(test::run({"xdotool", "keydown", "ctrl", "shift"}), 0);
    auto typing = std::async(std::launch::async, [&] { synth_->type_text("def"); });
    ASSERT_EQ(test::run({"xdotool", "keyup", "ctrl", "shift"}), 0);
    typing.get();
    EXPECT_EQ(target_->wait_for_text("abcdef"), "abcdef");

    // No letter arrived with Control (4), Shift (1) or Alt (8) in its state.
    std::smatch m;
    const std::string keys = target_->keys();
    const std::regex letter_line(R"(^([a-f]) (\d+)$)");
    std::istringstream lines(keys);
    std::string line;
    int letters = 0;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, letter_line)) {
            ++letters;
            EXPECT_EQ(std::stoi(m[2]) & (1 | 4 | 8), 0) << line;
        }
    }
    EXPECT_EQ(letters, 6);
}

TEST_F(InputSynthesizerTest, CapsLockDoesNotChangeTheCase) {
    ASSERT_EQ(test::run({"xdotool", "key", "Caps_Lock"}), 0);
    struct Restore {
        ~Restore() { test::run({"xdotool", "key", "Caps_Lock"}); }
    } restore;
    synth_->type_text("aB Üü");
    EXPECT_EQ(target_->wait_for_text("aB Üü"), "aB Üü");
}

TEST_F(InputSynthesizerTest, NamedKeysCopyAndScroll) {
    synth_->press_key("space");
    synth_->press_key("enter");
    synth_->press_copy();
    synth_->scroll(240);
    synth_->scroll(-600);
    synth_->scroll(30);  // less than a notch still scrolls once
    synth_->type_text("#");
    // Ctrl+C arrives as the control character.
    EXPECT_EQ(target_->wait_for_text(" \r\x03#"), " \r\x03#");
    test::wait_until([&] { return count_lines(target_->keys(), "button 4") == 3; });
    const std::string keys = target_->keys();
    EXPECT_EQ(count_lines(keys, "button 4"), 3);
    EXPECT_EQ(count_lines(keys, "button 5"), 5);
    EXPECT_EQ(count_lines(keys, "Return 0"), 1);
    EXPECT_EQ(count_lines(keys, "c 4"), 1);

    EXPECT_THROW(synth_->press_key("no-such-key"), InputError);
}

TEST_F(InputSynthesizerTest, RequestsFromSeveralThreadsDoNotInterleave) {
    const std::string a = "aaaaaaaaaaaaaaaaaaaa", b = "éééééééééééééééééééé";
    auto first = std::async(std::launch::async, [&] { synth_->type_text(a); });
    auto second = std::async(std::launch::async, [&] { synth_->type_text(b); });
    first.get();
    second.get();
    const std::string got = target_->wait_for_text(a + b);
    EXPECT_TRUE(got == a + b || got == b + a) << got;
}

}  // namespace
}  // namespace zuxa::platform
