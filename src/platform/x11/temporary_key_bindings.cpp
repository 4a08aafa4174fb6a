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
        slots_.assign(2 * spare_.size(), NoSymbol);
        sent_.assign(2 * spare_.size(), Clock::time_point{});
    }
    return slots_.size();
}

void TemporaryKeyBindings::forget_if_replaced(const X11Keyboard& keyboard) {
    if (!changed_) return;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == NoSymbol) continue;
        const auto stroke = keyboard.find(slots_[i]);
        if (!stroke || stroke->keycode != spare_[i / 2]) {
            // Someone loaded a new keymap: ours is gone, and so are the spare keycodes we knew.
            spare_.clear();
            slots_.clear();
            sent_.clear();
            changed_ = false;
            return;
        }
    }
}

void TemporaryKeyBindings::bind(const X11Keyboard& keyboard, const std::vector<KeySym>& missing,
                                const std::set<KeySym>& still_needed) {
    capacity(keyboard);
    // Free slots first (first levels before Shift levels), then those whose keysym is no longer
    // needed, used longest ago first.
    std::vector<size_t> order(slots_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool free_a = slots_[a] == NoSymbol, free_b = slots_[b] == NoSymbol;
        if (free_a != free_b) return free_a;
        if (free_a) return a % 2 < b % 2;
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
        // A keysym alone on its key needs no Shift, whichever slot holds it.
        const bool shifted = i % 2 == 1 && slots_[i - 1] != NoSymbol;
        return KeyStroke{spare_[i / 2], shifted ? static_cast<unsigned int>(ShiftMask) : 0u,
                         KeyStroke::ANY_GROUP};
    }
    return std::nullopt;
}

bool TemporaryKeyBindings::owns(KeyCode keycode) const {
    return std::find(spare_.begin(), spare_.end(), keycode) != spare_.end();
}

void TemporaryKeyBindings::note_sent(KeyCode keycode) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (spare_[i / 2] == keycode) sent_[i] = Clock::now();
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
}

void TemporaryKeyBindings::_wait_until_unused(const std::vector<size_t>& slots) {
    Clock::time_point last{};
    // A changed key changes for both its keysyms: a keysym alone on its key moves to the Shift
    // level when a first one joins it.
    for (size_t slot : slots) last = std::max(last, sent_[slot]);
    if (last == Clock::time_point{}) return;
    XSync(display_, False);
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
    for (size_t slot : slots) keys.insert(slot / 2);
    bool ok = true;
    for (size_t key : keys) {
        const KeyCode kc = spare_[key];
        const KeySym level1 = slots_[2 * key], level2 = slots_[2 * key + 1];
        first = std::min(first, kc);
        last = std::max(last, kc);
        const int width = level2 != NoSymbol && level1 != NoSymbol   ? 2
                          : level1 != NoSymbol || level2 != NoSymbol ? 1
                                                                     : 0;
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
        if (width == 1) {
            // One level: neither Shift nor Caps Lock can change what the key gives.
            syms[0] = level1 != NoSymbol ? level1 : level2;
            map.kt_index[0] = XkbOneLevelIndex;
        } else {
            // Two levels chosen by Shift alone; Caps Lock plays no part.
            syms[0] = level1;
            syms[1] = level2;
            map.kt_index[0] = XkbTwoLevelIndex;
        }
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
