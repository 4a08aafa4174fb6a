#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <map>
#include <optional>
#include <vector>

namespace zuxa::platform {

// One key press that produces a keysym: the keycode and the modifiers to hold with it.
struct KeyStroke {
    KeyCode keycode = 0;
    unsigned int modifiers = 0;  // ShiftMask and/or the mask of ISO_Level3_Shift (AltGr)
};

// A snapshot of the keyboard mapping in the current group: which key and level give a keysym,
// which keys are the modifiers, and which keycodes carry nothing (free for temporary bindings).
class X11Keyboard {
  public:
    explicit X11Keyboard(Display* display);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    std::optional<KeyStroke> find(KeySym keysym) const;
    // The key that sets `modifier_mask` (ShiftMask, ControlMask, level-3), 0 when none.
    KeyCode modifier_key(unsigned int modifier_mask) const;
    KeyCode keycode_of(KeySym keysym) const;
    // Keycodes without any keysym, grouped into runs of consecutive codes, longest first.
    std::vector<std::vector<KeyCode>> spare_runs() const;
    // Every keycode that the modifier map names (Shift, Lock, Control, Mod1..Mod5).
    const std::vector<KeyCode>& modifier_keycodes() const { return all_modifier_keys_; }
    unsigned int locked_modifiers() const { return locked_mods_; }
    unsigned int level3_mask() const { return level3_mask_; }

  private:
    Display* display_;
    XkbDescPtr xkb_ = nullptr;
    std::map<KeySym, KeyStroke> strokes_;
    std::map<unsigned int, KeyCode> modifier_keys_;
    std::vector<KeyCode> all_modifier_keys_;
    unsigned int locked_mods_ = 0;
    unsigned int level3_mask_ = 0;
};

}  // namespace zuxa::platform
