#include "platform/x11/temporary_key_bindings.h"

#include <algorithm>
#include <thread>

#include "platform/input_synthesizer.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_keyboard.h"

namespace zuxa::platform {

TemporaryKeyBindings::TemporaryKeyBindings(Display* display) : display_(display) {}

TemporaryKeyBindings::~TemporaryKeyBindings() {
    try {
        restore(0);
    } catch (...) {
    }
}

size_t TemporaryKeyBindings::capacity(const X11Keyboard& keyboard) {
    if (spare_.empty()) {
        for (const auto& run : keyboard.spare_runs()) {
            spare_.insert(spare_.end(), run.begin(), run.end());
        }
        slots_.assign(spare_.size(), NoSymbol);
    }
    return spare_.size();
}

void TemporaryKeyBindings::forget_if_replaced(const X11Keyboard& keyboard) {
    if (!changed_) return;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == NoSymbol) continue;
        const auto stroke = keyboard.find(slots_[i]);
        if (!stroke || stroke->keycode != spare_[i]) {
            // Someone loaded a new keymap: ours is gone, and so are the spare keycodes we knew.
            spare_.clear();
            slots_.clear();
            changed_ = false;
            return;
        }
    }
}

void TemporaryKeyBindings::bind(const X11Keyboard& keyboard, const std::vector<KeySym>& missing,
                                const std::set<KeySym>& still_needed, size_t keys_sent) {
    capacity(keyboard);
    if (changed_) _wait_for_readers(keys_sent);
    std::vector<size_t> free;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == NoSymbol) free.push_back(i);
    }
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] != NoSymbol && !still_needed.count(slots_[i])) free.push_back(i);
    }
    size_t used = 0;
    for (size_t i = 0; i < missing.size() && i < free.size(); ++i) {
        slots_[free[i]] = missing[i];
    }
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] != NoSymbol) used = i + 1;
    }
    _apply(used);
    changed_ = true;
    std::this_thread::sleep_for(SETTLE);
}

std::optional<KeyCode> TemporaryKeyBindings::find(KeySym keysym) const {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == keysym) return spare_[i];
    }
    return std::nullopt;
}

bool TemporaryKeyBindings::owns(KeyCode keycode) const {
    return std::find(spare_.begin(), spare_.end(), keycode) != spare_.end();
}

void TemporaryKeyBindings::restore(size_t keys_sent) {
    if (!changed_) return;
    _wait_for_readers(keys_sent);
    const size_t count = slots_.size();
    std::fill(slots_.begin(), slots_.end(), NoSymbol);
    changed_ = false;
    _apply(count);
    spare_.clear();
    slots_.clear();
}

// Keys already sent must be read with the mapping they were sent with: a client that reads a
// changed mapping before its queued keys would turn them into the new keysyms.
void TemporaryKeyBindings::_wait_for_readers(size_t keys_sent) {
    XSync(display_, False);
    const auto per_key = std::chrono::microseconds(100) * static_cast<long>(keys_sent);
    const auto wait =
        std::clamp<std::chrono::microseconds>(per_key, SETTLE, std::chrono::milliseconds(250));
    std::this_thread::sleep_for(wait);
}

// One mapping change per run of consecutive keycodes among the first `count` spare ones.
void TemporaryKeyBindings::_apply(size_t count) {
    std::vector<KeySym> table(slots_.size() * 2, NoSymbol);
    for (size_t i = 0; i < slots_.size(); ++i) table[2 * i] = table[2 * i + 1] = slots_[i];
    X11ErrorTrap trap(display_);
    size_t i = 0;
    while (i < count) {
        size_t j = i + 1;
        while (j < count && spare_[j] == spare_[j - 1] + 1) ++j;
        XChangeKeyboardMapping(display_, spare_[i], 2, table.data() + 2 * i,
                               static_cast<int>(j - i));
        i = j;
    }
    if (trap.take_error() != Success) {
        throw InputError("the keyboard mapping could not be changed");
    }
}

}  // namespace zuxa::platform
