#include "platform/x11/temporary_key_bindings.h"

#include <X11/XKBlib.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <thread>

#include "platform/input_synthesizer.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_keyboard.h"

namespace zuxa::platform {

namespace {

// The level that `mods` choose on `type`, or -1 when no entry of its map matches.
int level_of(const XkbKeyTypeRec& type, unsigned int mods) {
    if (mods == 0) return 0;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& entry = type.map[i];
        if (entry.active && entry.mods.mask == mods) return entry.level;
    }
    return -1;
}

// A type of the keymap with four levels chosen by Shift and AltGr alone (FOUR_LEVEL), -1 when
// there is none or no key sets AltGr.
int find_four_level_type(Display* display, unsigned int level3_mask) {
    if (level3_mask == 0) return -1;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask, XkbUseCoreKbd);
    if (!xkb) return -1;
    int found = -1;
    const unsigned int both = ShiftMask | level3_mask;
    for (int t = 0; t < xkb->map->num_types && found < 0; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        if (type.num_levels != 4 || type.mods.mask != both) continue;
        if (level_of(type, ShiftMask) == 1 && level_of(type, level3_mask) == 2 &&
            level_of(type, both) == 3) {
            found = t;
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

}  // namespace

TemporaryKeyBindings::TemporaryKeyBindings(Display* display) : display_(display) {}

TemporaryKeyBindings::~TemporaryKeyBindings() {
    try {
        restore();
    } catch (...) {
    }
}

size_t TemporaryKeyBindings::capacity(const X11Keyboard& keyboard) {
    if (spare_.empty()) {
        for (const auto& run : keyboard.spare_runs()) {
            spare_.insert(spare_.end(), run.begin(), run.end());
        }
        // AltGr doubles what the spare keycodes hold: a phrase of Greek, Cyrillic and CJK
        // needs about 40, and a batch that does not fit waits REBIND_AGE for each new one.
        four_level_type_ = find_four_level_type(display_, keyboard.level3_mask());
        level_modifiers_ = {0, ShiftMask};
        if (four_level_type_ >= 0) {
            const unsigned int l3 = keyboard.level3_mask();
            level_modifiers_.insert(level_modifiers_.end(), {l3, ShiftMask | l3});
        }
        levels_ = level_modifiers_.size();
        slots_.assign(levels_ * spare_.size(), NoSymbol);
        sent_.assign(levels_ * spare_.size(), Clock::time_point{});
        queued_.assign(levels_ * spare_.size(), false);
    }
    return slots_.size();
}

void TemporaryKeyBindings::forget_if_replaced(const X11Keyboard& keyboard) {
    if (!changed_) return;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == NoSymbol) continue;
        const auto stroke = keyboard.find(slots_[i]);
        if (!stroke || stroke->keycode != spare_[i / levels_]) {
            // Someone loaded a new keymap: ours is gone, and so are the spare keycodes we knew.
            spare_.clear();
            slots_.clear();
            sent_.clear();
            queued_.clear();
            changed_ = false;
            return;
        }
    }
}

void TemporaryKeyBindings::bind(const X11Keyboard& keyboard, const std::vector<KeySym>& missing,
                                const std::set<KeySym>& still_needed) {
    capacity(keyboard);
    // Free slots first (plain levels first, so that few keys need a modifier), then those whose
    // keysym is no longer needed, used longest ago first.
    std::vector<size_t> order(slots_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool free_a = slots_[a] == NoSymbol, free_b = slots_[b] == NoSymbol;
        if (free_a != free_b) return free_a;
        if (free_a) return a % levels_ < b % levels_;
        return sent_[a] < sent_[b];
    });
    std::vector<size_t> changed;
    for (size_t slot : order) {
        if (changed.size() == missing.size()) break;
        if (slots_[slot] != NoSymbol && still_needed.count(slots_[slot])) continue;
        changed.push_back(slot);
    }
    if (changed.empty()) return;
    _wait_until_unused(changed);
    for (size_t i = 0; i < changed.size(); ++i) slots_[changed[i]] = missing[i];
    _apply(changed);
    changed_ = true;
    std::this_thread::sleep_for(SETTLE);
}

std::optional<KeyStroke> TemporaryKeyBindings::find(KeySym keysym) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] != keysym) continue;
        return KeyStroke{spare_[i / levels_], level_modifiers_[i % levels_], KeyStroke::ANY_GROUP};
    }
    return std::nullopt;
}

bool TemporaryKeyBindings::owns(KeyCode keycode) const {
    return std::find(spare_.begin(), spare_.end(), keycode) != spare_.end();
}

void TemporaryKeyBindings::note_typed(KeySym keysym) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == keysym) queued_[i] = true;
    }
}

void TemporaryKeyBindings::note_flushed() {
    const auto now = Clock::now();
    for (size_t i = 0; i < queued_.size(); ++i) {
        if (!queued_[i]) continue;
        sent_[i] = now;
        queued_[i] = false;
    }
}

void TemporaryKeyBindings::restore() {
    if (!changed_) return;
    std::vector<size_t> used;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] != NoSymbol) used.push_back(i);
    }
    _wait_until_unused(used);
    std::fill(slots_.begin(), slots_.end(), NoSymbol);
    changed_ = false;
    _apply(used);
    spare_.clear();
    slots_.clear();
    sent_.clear();
    queued_.clear();
}

void TemporaryKeyBindings::_wait_until_unused(const std::vector<size_t>& slots) {
    // Only a slot that loses its keysym matters. A free one was emptied after its last key had
    // aged, and filling it only widens the key's type: Shift and AltGr choose the same levels
    // as before, and the levels in use keep their keysyms.
    std::vector<size_t> taken;
    for (size_t slot : slots) {
        if (slots_[slot] != NoSymbol) taken.push_back(slot);
    }
    if (taken.empty()) return;
    // Keys still in the display's queue count from when the server has them.
    XSync(display_, False);
    note_flushed();
    Clock::time_point last{};
    for (size_t slot : taken) last = std::max(last, sent_[slot]);
    if (last == Clock::time_point{}) return;
    std::this_thread::sleep_until(last + REBIND_AGE);
}

// One mapping change for all of them: every change reaches every client and makes the window
// manager reload its key bindings, and the spare keycodes seldom sit side by side. The keys
// between them go back to the server exactly as it has them.
void TemporaryKeyBindings::_apply(const std::vector<size_t>& slots) {
    if (slots.empty()) return;
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) throw InputError("the keyboard mapping could not be read");
    KeyCode first = xkb->max_key_code, last = xkb->min_key_code;
    std::set<size_t> keys;
    for (size_t slot : slots) keys.insert(slot / levels_);
    bool ok = true;
    for (size_t key : keys) {
        const KeyCode kc = spare_[key];
        const KeySym* levels = &slots_[levels_ * key];
        first = std::min(first, kc);
        last = std::max(last, kc);
        int highest = -1;
        for (size_t l = 0; l < levels_; ++l) {
            if (levels[l] != NoSymbol) highest = static_cast<int>(l);
        }
        // One level: neither Shift nor Caps Lock can change what the key gives. Two: chosen by
        // Shift alone. Four: Shift and AltGr. Caps Lock plays no part in any of them.
        const int width = highest < 0 ? 0 : highest == 0 ? 1 : highest == 1 ? 2 : 4;
        KeySym* syms = XkbResizeKeySyms(xkb, kc, width);
        if (!syms) {
            ok = false;
            break;
        }
        XkbSymMapRec& map = xkb->map->key_sym_map[kc];
        map.width = static_cast<unsigned char>(width);
        if (width == 0) {
            map.group_info = XkbSetGroupInfo(0, XkbWrapIntoRange, 0);
            map.kt_index[0] = XkbOneLevelIndex;  // as an empty key has it
            continue;
        }
        map.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
        for (int l = 0; l < width; ++l) syms[l] = levels[l];
        map.kt_index[0] = static_cast<unsigned char>(width == 1   ? XkbOneLevelIndex
                                                     : width == 2 ? XkbTwoLevelIndex
                                                                  : four_level_type_);
    }
    if (ok) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = first;
        changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
        X11ErrorTrap trap(display_);
        ok = XkbChangeMap(display_, xkb, &changes) && trap.take_error() == Success;
    }
    XkbFreeKeyboard(xkb, 0, True);
    if (!ok) throw InputError("the keyboard mapping could not be changed");
}

}  // namespace zuxa::platform
