/*
 * Reads the server's keymap once and answers lookups from it: which key, modifiers and group type
 * a keysym or a character. The constructor collects the modifier keys, then tries the other keys
 * in each group with each modifier candidate and keeps the best-ranked stroke per keysym in
 * strokes_. characters_ is derived from strokes_ and refers back to it, so it is filled second.
 * Later changes of layout or lock state are not seen; they need a new object.
 */
#include "platform/x11/x11_keyboard.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <set>

namespace zuxa::platform {

namespace {

// Modifiers that the key type ignores are dropped first, so Ctrl+Shift on a type that knows only
// Shift gives the Shift level. Without a matching active entry the level is 0, as in XKB.
int level_for(const XkbKeyTypeRec* type, unsigned int mods) {
    const unsigned int masked = mods & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        if (entry.active && entry.mods.mask == masked) return entry.level;
    }
    return 0;
}

// The group of its own that a key with `groups` groups uses while the keyboard is in `group`.
int key_group(int group, int groups, unsigned char info) {
    if (group < groups) return group;
    switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange:
            return groups - 1;
        case XkbRedirectIntoRange: {
            const int target = XkbOutOfRangeGroupNumber(info);
            return target < groups ? target : 0;
        }
        default:
            // Wrapping is the default: group 3 on a key with 2 groups gives 3 % 2 = 1. groups must
            // be above 0 for the remainder, which is why the constructor skips keys without
            // groups.
            return group % groups;
    }
}

// The character a keysym types, 0 for none. Keypad, function and dead keys are left out: a
// keypad digit turns into an escape sequence in a terminal's application mode, and a dead key
// waits for the next key.
char32_t character_of(KeySym keysym) {
    // Return and Tab lie in this range as well, so they are reached by keysym through find(), not
    // as characters.
    if (keysym >= 0xFD00 && keysym <= 0xFFFF) return 0;
    return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
}

}  // namespace

X11Keyboard::X11Keyboard(Display* display) : display_(display) {
    xkb_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    locked_mods_ = state.locked_mods;
    group_ = state.group;
    locked_group_ = state.locked_group;
    base_group_ = state.base_group;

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
    // Without a map the stroke tables stay empty and find() gives nothing, while the modifier keys
    // gathered above can still be looked up.
    if (!xkb_) return;

    const std::set<KeyCode> modifier_set(all_modifier_keys_.begin(), all_modifier_keys_.end());
    for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
        group_count_ = std::max(group_count_, static_cast<int>(XkbKeyNumGroups(xkb_, kc)));
    }
    if (group_ >= group_count_) group_ = 0;

    // Caps Lock is switched off while typing, so it plays no part in choosing the level.
    const unsigned int locked = locked_mods_ & ~static_cast<unsigned int>(LockMask);
    std::vector<unsigned int> candidates = {0, ShiftMask};
    if (level3_mask_ != 0) {
        candidates.push_back(level3_mask_);
        candidates.push_back(level3_mask_ | ShiftMask);
    }
    // The active group first, so that the user's own layout types whatever it can; another
    // group of the keymap next (switching to it for the key is cheaper and safer than
    // borrowing a keycode).
    std::vector<int> groups = {group_};
    for (int g = 0; g < group_count_; ++g) {
        if (g != group_) groups.push_back(g);
    }
    for (std::size_t order = 0; order < groups.size(); ++order) {
        const int group = groups[order];
        for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
            const int key_groups = XkbKeyNumGroups(xkb_, kc);
            if (key_groups == 0 || modifier_set.count(static_cast<KeyCode>(kc))) continue;
            const int g = key_group(group, key_groups, XkbKeyGroupInfo(xkb_, kc));
            const XkbKeyTypeRec* type = XkbKeyKeyType(xkb_, kc, g);
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                const int level = level_for(type, candidates[c] | locked);
                if (level >= type->num_levels) continue;
                const KeySym sym = XkbKeySymEntry(xkb_, kc, level, g);
                if (sym == NoSymbol) continue;
                // Group order outweighs modifiers: with 4 candidates the active group has ranks 0
                // to 3 and the next one 4 to 7, so a plain key there loses to AltGr+Shift in the
                // active group. On equal ranks the lower keycode, met first, stays.
                const int rank = static_cast<int>(order * candidates.size() + c);
                auto found = strokes_.find(sym);
                if (found != strokes_.end() && found->second.rank <= rank) continue;
                // Stores the keyboard's group rather than the key's own group g, since the
                // keyboard is what has to be switched.
                strokes_[sym] =
                    Found{KeyStroke{static_cast<KeyCode>(kc), candidates[c], group}, rank};
            }
        }
    }
    for (const auto& [sym, found] : strokes_) {
        const char32_t character = character_of(sym);
        if (character == 0) continue;
        auto known = characters_.find(character);
        // Several keysyms can type the same character; the one with the lowest rank wins.
        if (known == characters_.end() || strokes_.at(known->second).rank > found.rank) {
            characters_[character] = sym;
        }
    }
}

X11Keyboard::~X11Keyboard() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
}

std::optional<KeyStroke> X11Keyboard::find(KeySym keysym) const {
    auto it = strokes_.find(keysym);
    if (it == strokes_.end()) return std::nullopt;
    return it->second.stroke;
}

std::optional<std::pair<KeySym, KeyStroke>> X11Keyboard::find_character(char32_t character) const {
    auto it = characters_.find(character);
    if (it == characters_.end()) return std::nullopt;
    return std::make_pair(it->second, strokes_.at(it->second).stroke);
}

// Masks are stored one row at a time, so a combined mask such as ShiftMask | ControlMask finds
// nothing and gives 0.
KeyCode X11Keyboard::modifier_key(unsigned int modifier_mask) const {
    auto it = modifier_keys_.find(modifier_mask);
    return it == modifier_keys_.end() ? 0 : it->second;
}

KeyCode X11Keyboard::keycode_of(KeySym keysym) const {
    if (auto stroke = find(keysym)) return stroke->keycode;
    // Reached for keysyms that strokes_ lacks, such as those found only on modifier keys. It goes
    // through display_, so the connection must still be open; 0 means no key.
    return XKeysymToKeycode(display_, keysym);
}

std::vector<std::vector<KeyCode>> X11Keyboard::spare_runs() const {
    std::vector<std::vector<KeyCode>> runs;
    if (!xkb_) return runs;
    const std::set<KeyCode> modifier_set(all_modifier_keys_.begin(), all_modifier_keys_.end());
    std::vector<KeyCode> run;
    // Goes one past the last keycode, where empty is false, so that a run reaching the end is
    // stored too.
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
    // Stable, so runs of equal length stay in keycode order. Spare codes 100, 102 and 103 give
    // {102, 103}, then {100}.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return runs;
}

}  // namespace zuxa::platform
