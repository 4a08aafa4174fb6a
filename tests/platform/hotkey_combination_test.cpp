/*
 * Checks how hotkey text is parsed into four modifier flags and one lower-case key, and how
 * display_name() turns that result back into a label. Accepted spellings come first, then text
 * that must be refused with an error message, then one round trip under a Turkish locale.
 */
#include "platform/hotkey_combination.h"

#include <gtest/gtest.h>

#include "text/built_locale.h"

namespace zuxa::platform {
namespace {

TEST(HotkeyCombinationTest, ParsesBothSpellings) {
    struct Case {
        std::string text;
        bool ctrl, alt, shift, super;
        std::string key, name;
    };
    // Brackets, capitals and spaces around the plus make no difference, and cmd sets super:
    // "<shift>+<cmd>+f5" is shown as "Shift+Super+F5".
    const std::vector<Case> cases = {
        {"<ctrl>+<alt>+s", true, true, false, false, "s", "Ctrl+Alt+S"},
        {"ctrl+alt+m", true, true, false, false, "m", "Ctrl+Alt+M"},
        {"Ctrl + Alt + X", true, true, false, false, "x", "Ctrl+Alt+X"},
        {"<shift>+<cmd>+f5", false, false, true, true, "f5", "Shift+Super+F5"},
        {"alt+space", false, true, false, false, "space", "Alt+Space"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto combo = HotkeyCombination::parse(c.text, &error);
        ASSERT_TRUE(combo) << c.text << ": " << error;
        EXPECT_EQ(combo->ctrl, c.ctrl) << c.text;
        EXPECT_EQ(combo->alt, c.alt) << c.text;
        EXPECT_EQ(combo->shift, c.shift) << c.text;
        EXPECT_EQ(combo->super, c.super) << c.text;
        EXPECT_EQ(combo->key, c.key) << c.text;
        EXPECT_EQ(combo->display_name(), c.name) << c.text;
    }
}

TEST(HotkeyCombinationTest, RefusesWhatNamesNoSingleKey) {
    // In turn: no text, modifiers without a key, two keys, an empty part between pluses, a lone
    // separator.
    for (const std::string text : {"", "<ctrl>+<alt>", "ctrl+alt+s+t", "ctrl++s", "+"}) {
        std::string error;
        EXPECT_FALSE(HotkeyCombination::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// The window toolkit puts the C library into the user's locale; under a Turkish one its case
// mapping has no "I" for "i" either way.
TEST(HotkeyCombinationTest, ReadsAndNamesTheSameUnderATurkishLocale) {
    test::ScopedBuiltLocale locale(test::TURKISH_LOCALE);
    // Under ordinary case mapping the checks below would prove nothing.
    ASSERT_TRUE(locale.ok()) << test::TURKISH_LOCALE << " was not built (tests/text)";
    std::string error;
    // Capital input tests both directions: "I" is lowered for the key, then raised again for the
    // label.
    const auto combo = HotkeyCombination::parse("SHIFT+I", &error);
    ASSERT_TRUE(combo) << error;
    EXPECT_TRUE(combo->shift);
    EXPECT_EQ(combo->key, "i");
    EXPECT_EQ(combo->display_name(), "Shift+I");
}

}  // namespace
}  // namespace zuxa::platform
