/*
 * Hands the text CharacterKeymap writes to libxkbcommon and checks what its keys then type.
 * Compiled stands for the receiving window: it compiles the text and answers, for a key and a
 * modifier mask, with the typed characters or the keysym. Key codes come from key_for(), so the
 * tests do not depend on which key a character gets.
 */
#include "platform/wayland/character_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace zuxa::platform {
namespace {

struct Compiled {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};

    // Text that does not compile leaves keymap null, so a test must check it before calling
    // typed() or keysym().
    explicit Compiled(const std::string& text) {
        keymap.reset(xkb_keymap_new_from_string(
            context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    // What the key types with these modifiers held, as a window with this keymap reads it.
    std::string typed(std::uint32_t key, std::uint32_t modifiers = 0) const {
        // A new state per call keeps the modifiers of one question out of the next.
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()),
                                                                     xkb_state_unref);
        xkb_state_update_mask(state.get(), modifiers, 0, 0, 0, 0, 0);
        char utf8[16] = "";
        // XKB keycodes are the evdev codes plus 8.
        xkb_state_key_get_utf8(state.get(), key + 8, utf8, sizeof utf8);
        return utf8;
    }
    // Needed for keys such as Control, which type no text.
    xkb_keysym_t keysym(std::uint32_t key, std::uint32_t modifiers) const {
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()),
                                                                     xkb_state_unref);
        xkb_state_update_mask(state.get(), modifiers, 0, 0, 0, 0, 0);
        return xkb_state_key_get_one_sym(state.get(), key + 8);
    }
};

// Each character on a key of its own that types it whatever is held: Shift and Caps Lock
// cannot change the case, Control is where the mask says.
TEST(CharacterKeymapTest, EveryKeyTypesItsCharacterWhateverModifiersAreHeld) {
    const std::vector<std::string> characters = {"a", "A",  "~", "\\", "é", "ß", "€",
                                                 "Ж", "日", "😀", "𝄞",  "'", " "};
    std::vector<std::uint32_t> keysyms;
    for (const auto& c : characters) {
        keysyms.push_back(keysym_for_character(text::decode_utf8(c).front()));
    }
    keysyms.push_back(keysym_for_character(U'\n'));
    keysyms.push_back(keysym_for_character(U'\t'));
    keysyms.push_back(XKB_KEY_a);  // twice: one key
    const CharacterKeymap keymap(keysyms);
    const Compiled compiled(keymap.text());
    ASSERT_TRUE(compiled.keymap) << keymap.text();

    // Shift and Lock are the first two real modifiers of XKB, hence bits 0 and 1.
    const std::uint32_t shift = 1u << 0, caps = 1u << 1;
    for (const auto& c : characters) {
        const auto key = keymap.key_for(keysym_for_character(text::decode_utf8(c).front()));
        ASSERT_TRUE(key) << c;
        EXPECT_EQ(compiled.typed(*key), c);
        EXPECT_EQ(compiled.typed(*key, shift), c);
        EXPECT_EQ(compiled.typed(*key, caps), c);
    }
    EXPECT_EQ(compiled.keysym(*keymap.key_for(XKB_KEY_Return), 0), XKB_KEY_Return);
    EXPECT_EQ(compiled.keysym(*keymap.key_for(XKB_KEY_Tab), 0), XKB_KEY_Tab);
    EXPECT_EQ(compiled.keysym(keymap.control_key(), 0), XKB_KEY_Control_L);
    // Counting trailing zeros turns a mask of one bit into its index: a mask of 4 gives 2.
    EXPECT_EQ(xkb_keymap_mod_get_index(compiled.keymap.get(), XKB_MOD_NAME_CTRL),
              __builtin_ctz(CharacterKeymap::CONTROL_MASK));
    EXPECT_FALSE(keymap.key_for(XKB_KEY_b));
    EXPECT_FALSE(keymap.holds({XKB_KEY_a, XKB_KEY_b}));
    EXPECT_TRUE(keymap.holds({XKB_KEY_a, XKB_KEY_Return}));
}

// As many keysyms as XWayland's windows can read keycodes for, and no more.
TEST(CharacterKeymapTest, AFullKeymapStaysWithinTheKeycodesXWaylandReads) {
    std::vector<std::uint32_t> keysyms;
    // Distinct ideographs, since repeated keysyms would share a key and not fill the keymap.
    for (std::uint32_t i = 0; i < CharacterKeymap::MAX_KEYSYMS; ++i) {
        keysyms.push_back(keysym_for_character(static_cast<char32_t>(0x4E00 + i)));
    }
    const CharacterKeymap keymap(keysyms);
    const Compiled compiled(keymap.text());
    ASSERT_TRUE(compiled.keymap);
    // X11 keycodes are one byte wide, so 255 is the highest.
    EXPECT_LE(xkb_keymap_max_keycode(compiled.keymap.get()), 255u);
    const std::uint32_t last = *keymap.key_for(keysyms.back());
    EXPECT_EQ(compiled.keysym(last, 0), keysyms.back());

    // x is not among the ideographs, so it counts as one keysym too many.
    keysyms.push_back(keysym_for_character(U'x'));
    EXPECT_THROW(CharacterKeymap{keysyms}, std::invalid_argument);
}

}  // namespace
}  // namespace zuxa::platform
