#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuxa::platform {

// A keyboard of its own for each piece of text: one key per keysym the text needs, on one level,
// so that no modifier or group can change what a key types, and a Control key for shortcuts.
// The compositor passes the keymap on to the focused window before the keys, so any character
// arrives exactly, whatever layout the user's keyboard has.
class CharacterKeymap {
  public:
    // Keys are evdev codes (the protocol's), the keymap's keycodes are 8 more. XWayland's
    // windows read keycodes up to 255, so a keymap holds at most this many keysyms.
    static constexpr std::size_t MAX_KEYSYMS = 240;
    // Control's bit in the modifier masks of every keymap built here (the real modifiers come
    // first, in X order: Shift, Lock, Control).
    static constexpr std::uint32_t CONTROL_MASK = 1u << 2;

    // The keysyms in the order given, each once; at most MAX_KEYSYMS distinct ones.
    explicit CharacterKeymap(const std::vector<std::uint32_t>& keysyms);

    // The keymap in xkbcommon's text format (XKB_KEYMAP_FORMAT_TEXT_V1).
    const std::string& text() const { return text_; }
    // The key (evdev code) that types `keysym`; nullopt when the keymap lacks it.
    std::optional<std::uint32_t> key_for(std::uint32_t keysym) const;
    // The key that holds Control.
    std::uint32_t control_key() const { return 1; }
    bool holds(const std::vector<std::uint32_t>& keysyms) const;

  private:
    std::vector<std::uint32_t> keysyms_;  // keysyms_[i] is on key i + 2
    std::string text_;
};

// What the keys of a text are, for the paths that send keysyms or keys: one line break for each in any
// of its forms, control characters other than a tab left out, as every path does.
std::u32string typed_characters(const std::string& utf8);

// The keysym that types a character: Return for a line break, Tab for a tab, else the one
// xkbcommon gives (Latin-1 as itself, everything else as a Unicode keysym).
std::uint32_t keysym_for_character(char32_t cp);

// The keysym of a named key ("enter", "tab", "pageup", ..., any case); NoSymbol (0) for a name
// it does not know.
std::uint32_t named_keysym(const std::string& name);

}  // namespace zuxa::platform
