#include "platform/x11/x11_keyboard.h"

#include <X11/keysym.h>

#include <algorithm>
#include <set>

namespace zuxa::platform {

namespace {

int level_for(const XkbKeyTypeRec* type, unsigned int mods) {
    const unsigned int masked = mods & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        if (entry.active && entry.mods.mask == masked) return entry.level;
    }
    return 0;
}

}  // namespace

X11Keyboard::X11Keyboard(Display* display) : display_(display) {
    xkb_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    locked_mods_ = state.locked_mods;
    const int group = state.group;

    // Modifier keys: the first key of each modifier row, and which row AltGr (level 3) is on.
    if (XModifierKeymap* modmap = XGetModifierMapping(display_)) {
        for (int row = 0; row < 8; ++row) {
            for (int k = 0; k < modmap->max_keypermod; ++k) {
                const KeyCode kc = modmap->modifiermap[row * modmap->max_keypermod + k];
                if (kc == 0) continue;
                all_modifier_keys_.push_back(kc);
                const unsigned int mask = 1u << row;
                if (!modifier_keys_.count(mask)) modifier_keys_[mask] = kc;
                const KeySym sym = XkbKeycodeToKeysym(display_, kc, 0, 0);
                if (sym == XK_ISO_Level3_Shift && row >= Mod1MapIndex) {
                    level3_mask_ = mask;
                    modifier_keys_[mask] = kc;
                }
                if ((sym == XK_Control_L && row == ControlMapIndex) ||
                    (sym == XK_Shift_L && row == ShiftMapIndex)) {
                    modifier_keys_[mask] = kc;
                }
            }
        }
        XFreeModifiermap(modmap);
    }
    if (!xkb_) return;

    // Caps Lock is switched off while typing, so it plays no part in choosing the level.
    const unsigned int locked = locked_mods_ & ~static_cast<unsigned int>(LockMask);
    std::vector<unsigned int> candidates = {0, ShiftMask};
    if (level3_mask_ != 0) {
        candidates.push_back(level3_mask_);
        candidates.push_back(level3_mask_ | ShiftMask);
    }
    std::map<KeySym, size_t> rank;
    const std::set<KeyCode> modifier_set(all_modifier_keys_.begin(), all_modifier_keys_.end());
    for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
        const int groups = XkbKeyNumGroups(xkb_, kc);
        if (groups == 0 || modifier_set.count(static_cast<KeyCode>(kc))) continue;
        const int g = group < groups ? group : 0;
        const XkbKeyTypeRec* type = XkbKeyKeyType(xkb_, kc, g);
        for (size_t c = 0; c < candidates.size(); ++c) {
            const int level = level_for(type, candidates[c] | locked);
            if (level >= type->num_levels) continue;
            const KeySym sym = XkbKeySymEntry(xkb_, kc, level, g);
            if (sym == NoSymbol) continue;
            auto found = rank.find(sym);
            if (found == rank.end() || found->second > c) {
                rank[sym] = c;
                strokes_[sym] = KeyStroke{static_cast<KeyCode>(kc), candidates[c]};
            }
        }
    }
}

X11Keyboard::~X11Keyboard() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
}

std::optional<KeyStroke> X11Keyboard::find(KeySym keysym) const {
    auto it = strokes_.find(keysym);
    if (it == strokes_.end()) return std::nullopt;
    return it->second;
}

KeyCode X11Keyboard::modifier_key(unsigned int modifier_mask) const {
    auto it = modifier_keys_.find(modifier_mask);
    return it == modifier_keys_.end() ? 0 : it->second;
}

KeyCode X11Keyboard::keycode_of(KeySym keysym) const {
    if (auto stroke = find(keysym)) return stroke->keycode;
    return XKeysymToKeycode(display_, keysym);
}

std::vector<std::vector<KeyCode>> X11Keyboard::spare_runs() const {
    std::vector<std::vector<KeyCode>> runs;
    if (!xkb_) return runs;
    const std::set<KeyCode> modifier_set(all_modifier_keys_.begin(), all_modifier_keys_.end());
    std::vector<KeyCode> run;
    for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code + 1; ++kc) {
        bool empty = kc <= xkb_->max_key_code && !modifier_set.count(static_cast<KeyCode>(kc));
        if (empty) {
            const int count = XkbKeyNumSyms(xkb_, kc);
            const KeySym* syms = XkbKeySymsPtr(xkb_, kc);
            for (int i = 0; i < count; ++i) empty = empty && syms[i] == NoSymbol;
        }
        if (empty) {
            run.push_back(static_cast<KeyCode>(kc));
        } else if (!run.empty()) {
            runs.push_back(run);
            run.clear();
        }
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return runs;
}

}  // namespace zuxa::platform
