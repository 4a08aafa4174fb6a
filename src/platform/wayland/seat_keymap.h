#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;
struct xkb_context;
struct xkb_keymap;

namespace zuxa::platform {

// A key of the layout and the modifier keys held while it is pressed, as evdev codes (what an
// input device sends; the keymap's keycodes less 8).
struct KeyStroke {
    std::uint32_t key = 0;
    std::vector<std::uint32_t> modifiers;
    bool operator==(const KeyStroke&) const = default;
};

// The keymap the compositor gives its clients' keyboards: what the user's layout can type.
// Input sent as keysyms (GNOME's remote desktop) reaches a window only for keysyms of this
// keymap's active layout; the rest would vanish without a word.
class SeatKeymap {
  public:
    // Connects to $WAYLAND_DISPLAY and waits for the first keymap; throws InputError when the
    // compositor cannot be reached or gives none.
    SeatKeymap();
    ~SeatKeymap();
    SeatKeymap(const SeatKeymap&) = delete;
    SeatKeymap& operator=(const SeatKeymap&) = delete;

    // Takes in a keymap or layout the user switched to since (one round trip).
    void refresh();
    // The keysym of the active layout that types `cp`, preferring the lowest level (no Shift
    // where there is a choice); nullopt when the layout has none.
    std::optional<std::uint32_t> keysym_for(char32_t cp) const;
    // How the active layout types `cp` or `keysym` with its Shift, AltGr (level 3) and level-5
    // keys, the fewest of them held; nullopt when it cannot (dead keys and compositions
    // included: they type nothing on their own).
    std::optional<KeyStroke> stroke_for(char32_t cp) const;
    std::optional<KeyStroke> stroke_for_keysym(std::uint32_t keysym) const;
    // The strokes as they are while Caps Lock is on (off until told).
    void set_caps_lock(bool locked);

    // The seat's events (their listeners).
    void on_global(wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version);
    void on_keymap(std::uint32_t format, int fd, std::uint32_t size);
    void on_group(std::uint32_t group);

  private:
    void _index();
    void _index_strokes(std::uint32_t layout);
    void _release();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    // The compositor names the active layout only to the window with the focus, which we never
    // are: the first layout until it says otherwise.
    std::uint32_t group_ = 0;
    bool caps_lock_ = false;
    std::map<char32_t, std::uint32_t> keysyms_;  // of the active layout
    std::map<char32_t, KeyStroke> character_strokes_;
    std::map<std::uint32_t, KeyStroke> keysym_strokes_;
};

}  // namespace zuxa::platform
