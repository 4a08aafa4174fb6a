#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace zuxa::platform {

class X11Keyboard;

// Keysyms bound for the moment to keycodes that carry nothing, each on both levels so that
// Shift cannot change it. Every change of the mapping reaches every client (and makes the
// window manager reload its key bindings), so bindings are made in batches and kept until
// restore().
class TemporaryKeyBindings {
  public:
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
    // `keys_sent` keys went out since the last change; they are given time to be read first.
    void bind(const X11Keyboard& keyboard, const std::vector<KeySym>& missing,
              const std::set<KeySym>& still_needed, size_t keys_sent);
    std::optional<KeyCode> find(KeySym keysym) const;
    // Whether `keycode` is one of the borrowed ones (what it carries may change any time).
    bool owns(KeyCode keycode) const;
    // Empties the keycodes again.
    void restore(size_t keys_sent);

    // Time for the focused client to take in a changed keymap before keys use it.
    static constexpr std::chrono::milliseconds SETTLE{12};

  private:
    void _wait_for_readers(size_t keys_sent);
    void _apply(size_t count);

    Display* display_;
    std::vector<KeyCode> spare_;
    std::vector<KeySym> slots_;  // the keysym on each spare keycode, NoSymbol when free
    bool changed_ = false;
};

}  // namespace zuxa::platform
