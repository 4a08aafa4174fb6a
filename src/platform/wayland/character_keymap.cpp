/*
 * Turns text into keysyms and builds an XKB keymap, as text, that has one key for each of them. A
 * caller's text passes through typed_characters, then keysym_for_character for each character; the
 * resulting keysyms go to a CharacterKeymap, which is asked through key_for which key to press.
 * The order of keysyms_ ties it together: the constructor numbers the keys by position, and
 * key_for computes the same number again, so the list must not change once the text is built.
 */
#include "platform/wayland/character_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

constexpr std::uint32_t XKB_KEYCODE_OFFSET = 8;
// Key 1 is Control's, so the characters start right after it.
constexpr std::uint32_t FIRST_CHARACTER_KEY = 2;

// One level that Shift and Caps Lock both lead to, so that they count as used up: without it a
// window with Caps Lock on would capitalise the characters.
const char* const ONE_LEVEL_TYPE =
    "  type \"ZUXA_ONE_LEVEL\" {\n"
    "    modifiers = Shift+Lock;\n"
    "    map[Shift] = Level1;\n"
    "    map[Lock] = Level1;\n"
    "    map[Shift+Lock] = Level1;\n"
    "    level_name[Level1] = \"Any\";\n"
    "  };\n";

// xkbcommon returns the length of the name, or -1 for a value that is no keysym; the name goes
// into the keymap's text, so a missing one throws.
std::string keysym_name(std::uint32_t keysym) {
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) {
        throw std::invalid_argument("no name for keysym " + std::to_string(keysym));
    }
    return name;
}

}  // namespace

// A CR directly before an LF is skipped and the LF stands for both: "a\r\nb\rc" gives a, LF, b,
// LF, c, while "\n\r" gives two line breaks.
std::u32string typed_characters(const std::string& utf8) {
    const std::u32string chars = text::decode_utf8(utf8);
    std::u32string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        if (cp == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
        if (cp == U'\r' || cp == U'\n') {
            out += U'\n';
            continue;
        }
        if ((cp < 0x20 && cp != U'\t') || cp == 0x7F) continue;
        out += cp;
    }
    return out;
}

std::uint32_t keysym_for_character(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return XKB_KEY_Return;
    if (cp == U'\t') return XKB_KEY_Tab;
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
}

// Empty symbols and repeats are dropped before the limit is checked, so a long text with few
// different characters still fits.
CharacterKeymap::CharacterKeymap(const std::vector<std::uint32_t>& keysyms) {
    for (std::uint32_t keysym : keysyms) {
        if (keysym == XKB_KEY_NoSymbol) continue;
        if (std::find(keysyms_.begin(), keysyms_.end(), keysym) == keysyms_.end()) {
            keysyms_.push_back(keysym);
        }
    }
    if (keysyms_.size() > MAX_KEYSYMS) {
        throw std::invalid_argument("a keymap holds at most " + std::to_string(MAX_KEYSYMS) +
                                    " keysyms");
    }
    // One above the highest keycode in use: three keysyms take keys 2 to 4, keycodes 10 to 12, and
    // this is 13. With 240 keysyms it is 250, still within 255.
    const std::uint32_t last =
        XKB_KEYCODE_OFFSET + FIRST_CHARACTER_KEY + static_cast<std::uint32_t>(keysyms_.size());
    std::string codes = "xkb_keycodes \"zuxa\" {\n  minimum = 8;\n  maximum = " +
                        std::to_string(std::max<std::uint32_t>(last, 9)) + ";\n";
    std::string symbols = "xkb_symbols \"zuxa\" {\n";
    // Writes a key into both sections under the same name, so that its keycode and its symbol stay
    // paired: key 2 becomes <K2> with keycode 10.
    const auto add_key = [&](std::uint32_t key, const std::string& name) {
        const std::string code = "<K" + std::to_string(key) + ">";
        codes += "  " + code + " = " + std::to_string(key + XKB_KEYCODE_OFFSET) + ";\n";
        symbols += "  key " + code + " { type = \"ZUXA_ONE_LEVEL\", [ " + name + " ] };\n";
    };
    add_key(control_key(), "Control_L");
    for (std::size_t i = 0; i < keysyms_.size(); ++i) {
        add_key(FIRST_CHARACTER_KEY + static_cast<std::uint32_t>(i), keysym_name(keysyms_[i]));
    }
    // Ties the key to the real Control modifier, the one CONTROL_MASK stands for.
    symbols += "  modifier_map Control { <K" + std::to_string(control_key()) + "> };\n";
    text_ = "xkb_keymap {\n" + codes + "};\n" + "xkb_types \"zuxa\" {\n  include \"complete\"\n" +
            ONE_LEVEL_TYPE +
            "};\n"
            "xkb_compatibility \"zuxa\" { include \"complete\" };\n" +
            symbols + "};\n};\n";
}

std::optional<std::uint32_t> CharacterKeymap::key_for(std::uint32_t keysym) const {
    const auto it = std::find(keysyms_.begin(), keysyms_.end(), keysym);
    if (it == keysyms_.end()) return std::nullopt;
    // The inverse of the numbering in the constructor: the third keysym, at index 2, is on key 4.
    return FIRST_CHARACTER_KEY + static_cast<std::uint32_t>(it - keysyms_.begin());
}

// True for an empty list. A list with NoSymbol in it is never held, because the constructor does
// not store that value.
bool CharacterKeymap::holds(const std::vector<std::uint32_t>& keysyms) const {
    return std::all_of(keysyms.begin(), keysyms.end(),
                       [&](std::uint32_t keysym) { return key_for(keysym).has_value(); });
}

std::uint32_t named_keysym(const std::string& name) {
    static const std::map<std::string, std::uint32_t> NAMES = {{"enter", XKB_KEY_Return},
                                                               {"return", XKB_KEY_Return},
                                                               {"space", XKB_KEY_space},
                                                               {"tab", XKB_KEY_Tab},
                                                               {"backspace", XKB_KEY_BackSpace},
                                                               {"escape", XKB_KEY_Escape},
                                                               {"esc", XKB_KEY_Escape},
                                                               {"delete", XKB_KEY_Delete},
                                                               {"up", XKB_KEY_Up},
                                                               {"down", XKB_KEY_Down},
                                                               {"left", XKB_KEY_Left},
                                                               {"right", XKB_KEY_Right},
                                                               {"home", XKB_KEY_Home},
                                                               {"end", XKB_KEY_End},
                                                               {"pageup", XKB_KEY_Page_Up},
                                                               {"pagedown", XKB_KEY_Page_Down}};
    // The name is put in lower case first, so the names in the table must be written in lower case
    // to be found.
    const auto it = NAMES.find(text::to_lower_ascii(name));
    return it == NAMES.end() ? XKB_KEY_NoSymbol : it->second;
}

}  // namespace zuxa::platform
