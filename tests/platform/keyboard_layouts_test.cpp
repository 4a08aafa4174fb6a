// Typing into a real xterm under the keyboard layouts people use, switched with setxkbmap while
// the synthesizer lives (as a user switches while the program runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop_helpers.h"
#include "platform/input_synthesizer.h"
#include "platform/xterm_target.h"
#include "support/temp_dir.h"
#include "support/typing_texts.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace zuxa::platform {
namespace {

using test::desktop_available;

struct Layout {
    const char* name;
    std::vector<std::string> setxkbmap;
    unsigned int group;  // the group to lock after loading it
    std::string own;     // characters the layout itself has (in some group)
};

const Layout LAYOUTS[] = {
    {"us", {"-layout", "us"}, 0, test::US_OWN_TEXT},
    {"de", {"-layout", "de"}, 0, test::DE_OWN_TEXT},
    {"fr", {"-layout", "fr"}, 0, test::FR_OWN_TEXT},
    {"ru", {"-layout", "ru"}, 0, test::RU_OWN_TEXT},
    {"us_intl", {"-layout", "us", "-variant", "intl"}, 0, test::US_INTL_OWN_TEXT},
    {"us_ru_second_group", {"-layout", "us,ru"}, 1, test::US_RU_SECOND_GROUP_OWN_TEXT},
};

// Every key's groups, types and keysyms as the keyboard extension has them.
std::vector<std::vector<unsigned long>> xkb_snapshot() {
    Display* dpy = XOpenDisplay(nullptr);
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    std::vector<std::vector<unsigned long>> keys;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const XkbSymMapRec& map = xkb->map->key_sym_map[kc];
        std::vector<unsigned long> key = {map.group_info, map.kt_index[0], map.kt_index[1],
                                          map.kt_index[2], map.kt_index[3]};
        const KeySym* syms = XkbKeySymsPtr(xkb, kc);
        key.insert(key.end(), syms, syms + XkbKeyNumSyms(xkb, kc));
        keys.push_back(key);
    }
    XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(dpy);
    return keys;
}

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

unsigned int active_group() {
    Display* dpy = XOpenDisplay(nullptr);
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    XCloseDisplay(dpy);
    return state.group;
}

void lock_group(unsigned int group) {
    Display* dpy = XOpenDisplay(nullptr);
    XkbLockGroup(dpy, XkbUseCoreKbd, group);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

class KeyboardLayoutTest : public ::testing::TestWithParam<Layout> {
  protected:
    void SetUp() override {
        if (!desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
        synth_ = create_input_synthesizer();
        target_ = std::make_unique<test::XtermTarget>(dir_.path());
        test::warp_pointer(100, 100);
        std::vector<std::string> command = {"setxkbmap"};
        const Layout& layout = GetParam();
        command.insert(command.end(), layout.setxkbmap.begin(), layout.setxkbmap.end());
        ASSERT_EQ(test::run(command), 0) << "setxkbmap failed";
        lock_group(layout.group);  // a new keymap keeps the group that was locked before
        ASSERT_TRUE(test::wait_until([&] { return active_group() == layout.group; }));
        target_->focus();
    }
    void TearDown() override {
        if (!desktop_available()) return;
        test::run({"setxkbmap", "-layout", "us"});
        lock_group(0);
    }

    test::TempDir dir_;
    std::unique_ptr<InputSynthesizer> synth_;
    std::unique_ptr<test::XtermTarget> target_;
};

TEST_P(KeyboardLayoutTest, EveryTextArrivesExactly) {
    const auto before = xkb_snapshot();
    std::string expected;
    for (const auto& text : test::LAYOUT_TEXTS) {
        synth_->type_text(text);
        expected += text;
        ASSERT_EQ(target_->wait_for_text(expected), expected) << "while typing: " << text;
    }
    // The layout is the user's again: the same group, nothing left bound, every other key as
    // it was.
    EXPECT_EQ(active_group(), GetParam().group);
    EXPECT_TRUE(test::wait_until([&] { return xkb_snapshot() == before; }));
}

// What the layout has is typed with its own keys, legacy keysyms and other groups included:
// the keymap is not touched.
TEST_P(KeyboardLayoutTest, CharactersOfTheLayoutNeedNoKeymapChange) {
    const auto before = xkb_snapshot();
    synth_->type_text(GetParam().own);
    // Borrowed keycodes would still be bound now: they are given back only after a pause.
    EXPECT_TRUE(xkb_snapshot() == before) << "the keymap was changed to type: " << GetParam().own;
    EXPECT_EQ(active_group(), GetParam().group);
    EXPECT_EQ(target_->wait_for_text(GetParam().own), GetParam().own);
}

TEST_P(KeyboardLayoutTest, WordByWordAsTheSessionTypes) {
    const std::vector<std::string>& words = test::SESSION_WORDS;
    std::string expected;
    for (size_t i = 0; i < words.size(); ++i) {
        synth_->type_text(words[i]);
        expected += words[i];
        if (i + 1 < words.size()) {
            synth_->press_key("space");
            expected += " ";
        }
    }
    synth_->press_key("enter");
    expected += "\r";
    EXPECT_EQ(target_->wait_for_text(expected), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardLayoutTest, ::testing::ValuesIn(LAYOUTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuxa::platform
