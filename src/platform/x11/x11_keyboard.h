#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zuxa::platform {

// One key press that produces a keysym: the keycode, the modifiers to hold with it, and the
// keyboard group it has to be typed in.
struct KeyStroke {
    static constexpr int ANY_GROUP = -1;

    KeyCode keycode = 0;
    unsigned int modifiers = 0;  // ShiftMask and/or the mask of ISO_Level3_Shift (AltGr)
    int group = ANY_GROUP;       // ANY_GROUP: the key gives it in every group
};

// A snapshot of the keyboard mapping: which key, level and group give a keysym (the active
// group first, then the others), which keys are the modifiers, and which keycodes carry nothing
// (free for temporary bindings).
class X11Keyboard {
  public:
    explicit X11Keyboard(Display* display);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    std::optional<KeyStroke> find(KeySym keysym) const;
    // The keysym of this keyboard that types `character`, legacy keysyms included (a Russian
    // layout has Cyrillic_zhe for "ж", not the Unicode keysym), with its stroke.
    std::optional<std::pair<KeySym, KeyStroke>> find_character(char32_t character) const;
    // The key that sets `modifier_mask` (ShiftMask, ControlMask, level-3), 0 when none.
    KeyCode modifier_key(unsigned int modifier_mask) const;
    KeyCode keycode_of(KeySym keysym) const;
    // Keycodes without any keysym, grouped into runs of consecutive codes, longest first.
    std::vector<std::vector<KeyCode>> spare_runs() const;
    // Every keycode that the modifier map names (Shift, Lock, Control, Mod1..Mod5).
    const std::vector<KeyCode>& modifier_keycodes() const { return all_modifier_keys_; }
    unsigned int locked_modifiers() const { return locked_mods_; }
    unsigned int level3_mask() const { return level3_mask_; }
    // The group in effect, the locked one, the base one, and how many the keymap has.
    int group() const { return group_; }
    int locked_group() const { return locked_group_; }
    int base_group() const { return base_group_; }
    int group_count() const { return group_count_; }

  private:
    struct Found {
        KeyStroke stroke;
        int rank;  // lower is better
    };

    Display* display_;
    XkbDescPtr xkb_ = nullptr;
    std::map<KeySym, Found> strokes_;
    std::map<char32_t, KeySym> characters_;
    std::map<unsigned int, KeyCode> modifier_keys_;
    std::vector<KeyCode> all_modifier_keys_;
    unsigned int locked_mods_ = 0;
    unsigned int level3_mask_ = 0;
    int group_ = 0;
    int locked_group_ = 0;
    int base_group_ = 0;
    int group_count_ = 1;
};

}  // namespace zuxa::platform
