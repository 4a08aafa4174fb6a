/*
 * Reads the keymap and active layout of the seat's keyboard from the Wayland compositor and
 * answers which keysym or key stroke gives a character. Events arrive during round trips, in the
 * constructor and in refresh(), and the listeners pass them to on_global, on_keymap and on_group.
 * A new keymap, another group or a change of Caps Lock makes _index rebuild the three lookup
 * tables, which the const lookups then only read. No lock is taken here, so callers must keep a
 * refresh and a lookup from overlapping.
 */
#include "platform/wayland/seat_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "platform/input_synthesizer.h"
#include "platform/wayland/wayland_connection.h"

namespace zuxa::platform {

namespace {

// libwayland hands back the pointer given to the add_listener call, so the SeatKeymap must stay at
// its address as long as its proxies live.
void registry_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    static_cast<SeatKeymap*>(data)->on_global(registry, name, interface, version);
}
// Empty handlers, here and below, are still needed: libwayland aborts when an event arrives whose
// listener entry is null.
void registry_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {registry_global, registry_global_remove};

void keyboard_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    static_cast<SeatKeymap*>(data)->on_keymap(format, fd, size);
}
void keyboard_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void keyboard_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void keyboard_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
}
// Only the group, the active layout, is used. The modifier masks are dropped, and Caps Lock comes
// in through set_caps_lock.
void keyboard_modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t group) {
    static_cast<SeatKeymap*>(data)->on_group(group);
}
void keyboard_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener KEYBOARD_LISTENER = {keyboard_keymap,    keyboard_enter,
                                                keyboard_leave,     keyboard_key,
                                                keyboard_modifiers, keyboard_repeat_info};

// Input devices count keys from 0, X and xkbcommon from 8.
constexpr std::uint32_t EVDEV_OFFSET = 8;

const char* const COMPOSITOR = "the Wayland compositor";

// The keys that choose a level, in the order they are tried: a character reached with fewer of
// them held is typed that way.
constexpr std::array<xkb_keysym_t, 3> LEVEL_KEYSYMS = {XKB_KEY_Shift_L, XKB_KEY_ISO_Level3_Shift,
                                                       XKB_KEY_ISO_Level5_Shift};

bool is_keypad(xkb_keysym_t sym) {
    return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal;
}

}  // namespace

SeatKeymap::SeatKeymap() {
    display_ = wl_display_connect(nullptr);
    if (!display_) throw InputError("cannot connect to the Wayland compositor");
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
    // The first round trip brings the seat, the next its keyboard, the last that one's keymap.
    try {
        // Stops as soon as a keymap has arrived, so a quick compositor costs fewer than three
        // trips.
        for (int i = 0; i < 3 && !keymap_; ++i) {
            typing_roundtrip(display_, COMPOSITOR, "giving its keyboard keymap");
        }
    } catch (const InputError&) {
        // The destructor does not run for a constructor that throws, so what was opened so far is
        // released here.
        _release();
        throw;
    }
    if (!keymap_) {
        _release();
        throw InputError("the Wayland compositor gives no keyboard keymap");
    }
}

SeatKeymap::~SeatKeymap() {
    _release();
}

// Each pointer is checked and then nulled, so this works on a half-built object and a second call
// does nothing. The display goes last, because the proxies belong to its connection.
void SeatKeymap::_release() {
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = nullptr;
    if (context_) xkb_context_unref(context_);
    context_ = nullptr;
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    keyboard_ = nullptr;
    if (seat_) wl_seat_destroy(seat_);
    seat_ = nullptr;
    if (registry_) wl_registry_destroy(registry_);
    registry_ = nullptr;
    if (display_) wl_display_disconnect(display_);
    display_ = nullptr;
}

void SeatKeymap::on_global(wl_registry* registry, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
    // The first seat announced is taken; any others are ignored.
    if (seat_ || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    // Binds at most version 5, as far as the listener's entries are known to reach: a compositor
    // offering 9 gives 5, one offering 3 gives 3.
    seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
    // Every seat a compositor with a keyboard has offers one; the capabilities event may say so
    // only later.
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &KEYBOARD_LISTENER, this);
}

void SeatKeymap::on_keymap(std::uint32_t format, int fd, std::uint32_t size) {
    // The descriptor is ours to close on every path. A size of 0 has to stop here, since size - 1
    // below would wrap around to a huge length.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        ::close(fd);
        return;
    }
    // The mapping stays valid after the descriptor is closed. The text ends in a null byte, which
    // size - 1 leaves out of the parse.
    void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (text == MAP_FAILED) return;
    xkb_keymap* keymap =
        xkb_keymap_new_from_buffer(context_, static_cast<const char*>(text), size - 1,
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(text, size);
    // A keymap that does not compile leaves the former one and its tables in use.
    if (!keymap) return;
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    _index();
}

void SeatKeymap::on_group(std::uint32_t group) {
    // Modifier events also come when only Shift or the like changes, so an unchanged group skips
    // the costly rebuild. A group that comes before the keymap is kept and applies once the keymap
    // arrives.
    if (group == group_) return;
    group_ = group;
    _index();
}

// Keymap and group events handled during this trip rebuild the tables before it returns, so
// lookups made afterwards use the current layout.
void SeatKeymap::refresh() {
    typing_roundtrip(display_, COMPOSITOR, "telling its keyboard layout",
                     "the Wayland compositor closed the connection");
}

// Gives the keysym alone, without the modifiers it needs; stroke_for gives the key and what to
// hold with it.
std::optional<std::uint32_t> SeatKeymap::keysym_for(char32_t cp) const {
    const auto it = keysyms_.find(cp);
    if (it == keysyms_.end()) return std::nullopt;
    return it->second;
}

std::optional<KeyStroke> SeatKeymap::stroke_for(char32_t cp) const {
    const auto it = character_strokes_.find(cp);
    if (it == character_strokes_.end()) return std::nullopt;
    return it->second;
}

std::optional<KeyStroke> SeatKeymap::stroke_for_keysym(std::uint32_t keysym) const {
    const auto it = keysym_strokes_.find(keysym);
    if (it == keysym_strokes_.end()) return std::nullopt;
    return it->second;
}

// Presses the level keys on a state of the keymap of its own and reads what each key types
// then, as the compositor's own state will when the same keys arrive.
void SeatKeymap::_index_strokes(std::uint32_t layout) {
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    // Finds a key that gives the wanted keysym with nothing held. Keys with several keysyms on
    // that level are passed over.
    const auto level_one_key = [&](xkb_keysym_t wanted) -> std::optional<xkb_keycode_t> {
        for (xkb_keycode_t code = first; code <= last; ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, code, layout, 0, &syms) == 1 &&
                syms[0] == wanted) {
                return code;
            }
        }
        return std::nullopt;
    };
    std::vector<xkb_keycode_t> level_keys;
    for (const xkb_keysym_t sym : LEVEL_KEYSYMS) {
        // A layout without one of these keys simply has a shorter list, and with it fewer
        // combinations.
        if (const auto code = level_one_key(sym)) level_keys.push_back(*code);
    }
    std::vector<std::uint32_t> combinations;
    // Each bit of held stands for one entry of level_keys: with three keys found, 5 holds the
    // first and the third.
    for (std::uint32_t held = 0; held < (1u << level_keys.size()); ++held) {
        combinations.push_back(held);
    }
    // Orders by the number of keys held; the stable sort keeps the order of LEVEL_KEYSYMS among
    // equals. Three keys give 0, 1, 2, 4, 3, 5, 6, 7, so Shift alone is tried before the
    // third-level key alone.
    std::stable_sort(
        combinations.begin(), combinations.end(),
        [](std::uint32_t a, std::uint32_t b) { return std::popcount(a) < std::popcount(b); });
    const xkb_mod_index_t caps = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CAPS);
    // With Caps Lock on, the strokes are worked out under it: on a usual Latin layout a small a
    // then needs Shift and a capital A does not.
    const xkb_mod_mask_t locked = caps_lock_ && caps != XKB_MOD_INVALID ? 1u << caps : 0;
    // Keypad keys only for what no other key types: programs may read them as keypad keys
    // (a terminal's application keypad sends escape sequences for them).
    for (const bool keypad : {false, true}) {
        for (const std::uint32_t held : combinations) {
            // A fresh state for each combination, so that keys pressed for the last one are not
            // still held.
            xkb_state* state = xkb_state_new(keymap_);
            if (!state) return;
            xkb_state_update_mask(state, 0, 0, locked, 0, 0, layout);
            KeyStroke stroke;
            for (std::size_t i = 0; i < level_keys.size(); ++i) {
                if ((held & (1u << i)) == 0) continue;
                xkb_state_update_key(state, level_keys[i], XKB_KEY_DOWN);
                // Strokes carry the input device's codes, not xkbcommon's: keycode 50 is stored as
                // 42.
                stroke.modifiers.push_back(level_keys[i] - EVDEV_OFFSET);
            }
            for (xkb_keycode_t code = first; code <= last; ++code) {
                // Codes below 8 have no device code; the subtraction would wrap around.
                if (code < EVDEV_OFFSET) continue;
                const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, code);
                // The first stroke found for a keysym stays, which by the order of combinations is
                // one with the fewest keys held in its pass.
                if (sym == XKB_KEY_NoSymbol || keysym_strokes_.contains(sym)) continue;
                if (!keypad && is_keypad(sym)) continue;
                stroke.key = code - EVDEV_OFFSET;
                keysym_strokes_.emplace(sym, stroke);
                if (const std::uint32_t cp = xkb_keysym_to_utf32(sym); cp != 0) {
                    // emplace keeps an earlier entry, so when two keysyms stand for one character,
                    // the stroke found first wins.
                    character_strokes_.emplace(static_cast<char32_t>(cp), stroke);
                }
            }
            xkb_state_unref(state);
        }
    }
}

// Must follow the real lock state, or the strokes give the wrong case. keysyms_ comes out the
// same, since it is read from the levels and not from a state.
void SeatKeymap::set_caps_lock(bool locked) {
    if (locked == caps_lock_) return;
    caps_lock_ = locked;
    _index();
}

void SeatKeymap::_index() {
    keysyms_.clear();
    character_strokes_.clear();
    keysym_strokes_.clear();
    // The group may arrive before any keymap; the tables then stay empty and lookups find nothing.
    if (!keymap_) return;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap_);
    // A group beyond the last layout wraps around: group 3 of 2 layouts gives layout 1. With no
    // layouts, 0 avoids a division by zero.
    const xkb_layout_index_t layout = layouts == 0 ? 0 : group_ % layouts;
    _index_strokes(layout);
    // The lowest level first, so that a character on two keys takes the one without modifiers.
    for (xkb_level_index_t level = 0; level < 8; ++level) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_);
             code <= xkb_keymap_max_keycode(keymap_); ++code) {
            if (level >= xkb_keymap_num_levels_for_key(keymap_, code, layout)) continue;
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, layout, level, &syms);
            // Levels with no keysym or several are skipped, as one keysym could not stand for what
            // such a key types.
            if (count != 1) continue;
            const std::uint32_t cp = xkb_keysym_to_utf32(syms[0]);
            // emplace does not overwrite, so the keysym from the lowest level, and there from the
            // lowest keycode, is kept.
            if (cp != 0) keysyms_.emplace(static_cast<char32_t>(cp), syms[0]);
        }
    }
}

}  // namespace zuxa::platform
