// Typing into a real xterm under the keyboard layouts people use, switched with setxkbmap while
// the synthesizer lives (as a user switches while the program runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop_helpers.h"
#include "platform/input_synthesizer.h"
#include "platform/xterm_target.h"
#include "support/temp_dir.h"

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
    {"us",
     {"-layout", "us"},
     0,
     "The quick brown fox, 0123456789 `~!@#$%^&*()-_=+[]{}\\|;:'\",.<>/?"},
    {"de", {"-layout", "de"}, 0, "Grüße ÄÖÜ äöü ß @€{}[]|\\~ µ²³ yz YZ"},
    // AZERTY: the digits need Shift.
    {"fr", {"-layout", "fr"}, 0, "àéèùç 0123456789 &\"'(-_)=€ azerty"},
    // Latin letters are not on the layout at all.
    {"ru", {"-layout", "ru"}, 0, "Съешь же ещё этих булок, ЁЖ 0123456789"},
    // Dead keys: ' " ` ~ ^ start a composition on their own keys.
    {"us_intl", {"-layout", "us", "-variant", "intl"}, 0, "'\"`~^ 0123456789 á é ñ ç ß"},
    // Two groups with the second one active: Latin comes from the first.
    {"us_ru_second_group", {"-layout", "us,ru"}, 1, "Жук and the fox, ёж? 42"},
};

const std::vector<std::string> TEXTS = {
    "The quick brown fox jumps over the lazy dog. 0123456789",
    "`~!@#$%^&*()-_=+[]{}\\|;:'\",.<>/?",
    "@ € { } [ ] | ~ \\",
    // A quote or accent typed before a letter must stay two characters.
    "'a 'e \"o \"u `a ~n ^e 'A \"U ´e ¨o",
    "Grüße à la crème brûlée, señor! Ça coûte 5 € — “oui” ÀÉÎÕÜ œŒ æÆ ß",
    "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖИК",
    "日本語のテキスト 中文 한국어",
    "😀 👍🏽 🎉 ✓",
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
    for (const auto& text : TEXTS) {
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
    const std::vector<std::string> words = {"Zoë's", "naïve",  "café:", "x@y.z", "{ü}",   "€9,50",
                                            "Жук",   "~/a\\b", "日本",  "👍",     "\"ok\""};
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
