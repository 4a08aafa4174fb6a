#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "platform/x11/x11_keyboard.h"

namespace zuxa::platform {

// Keysyms bound for the moment to keycodes that carry nothing, one to each level of a keycode:
// its plain level, Shift, and where the keymap has a four-level type chosen by Shift and AltGr,
// AltGr and Shift+AltGr, so that an utterance's missing characters fit in one change. Each slot
// keeps its level and modifiers while the others of its key change, and a key with only its
// plain level is a one-level key (neither Shift nor Caps Lock can change it). Every change of
// the mapping reaches every client (and makes the window manager reload its key bindings), so
// bindings are made in batches, sent as one change, and kept until restore().
//
// A client looks a key up with the mapping it knows when it gets round to the key, and Xlib
// takes in a new mapping as soon as the notice is in its queue, ahead of keys still waiting
// there. So a slot gets another keysym only once its last key is REBIND_AGE old, and the slots
// used longest ago are given away first. Filling a free level of a key in use waits for
// nothing: its levels and their modifiers stay, so a key still queued reads as it was sent.
class TemporaryKeyBindings {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TemporaryKeyBindings(Display* display);
    ~TemporaryKeyBindings();  // restores; failures are ignored
    TemporaryKeyBindings(const TemporaryKeyBindings&) = delete;
    TemporaryKeyBindings& operator=(const TemporaryKeyBindings&) = delete;

    bool active() const { return changed_; }
    // How many keysyms can be bound at once.
    size_t capacity(const X11Keyboard& keyboard);
    // Forgets the bindings when the keymap was replaced meanwhile (a layout switch).
    void forget_if_replaced(const X11Keyboard& keyboard);
    // Binds `missing` in one change, reusing slots whose keysym is not in `still_needed`.
    void bind(const X11Keyboard& keyboard, const std::vector<KeySym>& missing,
              const std::set<KeySym>& still_needed);
    // The key press that types a bound keysym.
    std::optional<KeyStroke> find(KeySym keysym) const;
    // Whether `keycode` is one of the borrowed ones (what it carries may change any time).
    bool owns(KeyCode keycode) const;
    // A key for the bound `keysym` was queued; its time is taken at the next note_flushed().
    void note_typed(KeySym keysym);
    // The display's queue has reached the server: the keys noted since are stamped now.
    void note_flushed();
    // Empties the keycodes again.
    void restore();

    // Time for the focused client to take in a changed keymap before keys use it.
    static constexpr std::chrono::milliseconds SETTLE{12};
    // How old the last key on a keycode must be before the keycode carries another keysym: a
    // busy terminal was seen reading its keys more than 12 ms late.
    static constexpr std::chrono::milliseconds REBIND_AGE{250};

  private:
    void _wait_until_unused(const std::vector<size_t>& slots);
    void _apply(const std::vector<size_t>& slots);

    Display* display_;
    std::vector<KeyCode> spare_;
    // levels_ slots per spare keycode, one per level: the keysym, NoSymbol when free, when a
    // key last went out on the slot, and whether one is queued and not yet stamped.
    size_t levels_ = 2;
    std::vector<unsigned int> level_modifiers_;  // what to hold for each level
    int four_level_type_ = -1;                   // the keymap's type index for levels 3 and 4
    std::vector<KeySym> slots_;
    std::vector<Clock::time_point> sent_;
    std::vector<bool> queued_;
    bool changed_ = false;
};

}  // namespace zuxa::platform
