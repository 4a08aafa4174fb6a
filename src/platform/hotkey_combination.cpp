/*
 * Turns hotkey text into modifier flags and one key, and back into a name to show. parse
 * lower-cases the text, cuts it at each '+' and sorts the parts into modifiers and the key.
 * display_name writes the modifiers in a fixed order, so "alt+ctrl+m" comes back as "Ctrl+Alt+M".
 */
#include "platform/hotkey_combination.h"

#include "text/ascii.h"

namespace zuxa::platform {

std::optional<HotkeyCombination> HotkeyCombination::parse(const std::string& text,
                                                          std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<HotkeyCombination> {
        if (error) *error = why;
        return std::nullopt;
    };
    HotkeyCombination combo;
    size_t start = 0;
    const std::string lowered = text::to_lower_ascii(text);
    // `<=` gives a trailing '+' one more round: in "a+", `start` becomes 2, the length of the
    // text, and the empty part found there is refused.
    while (start <= lowered.size()) {
        size_t plus = lowered.find('+', start);
        // A lone "+" as the key: "ctrl++" ends in an empty part followed by nothing.
        std::string part = text::trim(
            lowered.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        // "<ctrl>" and "ctrl" count as the same part; a bare "<>" is too short to be unwrapped.
        if (part.size() > 2 && part.front() == '<' && part.back() == '>') {
            part = part.substr(1, part.size() - 2);
        }
        if (part.empty()) {
            return fail("invalid hotkey \"" + text + "\": empty part");
        }
        if (part == "ctrl" || part == "control" || part == "ctrl_l" || part == "ctrl_r") {
            combo.ctrl = true;
        } else if (part == "alt" || part == "alt_l" || part == "alt_r" || part == "alt_gr") {
            combo.alt = true;
        } else if (part == "shift" || part == "shift_l" || part == "shift_r") {
            combo.shift = true;
        } else if (part == "super" || part == "cmd" || part == "win" || part == "meta") {
            combo.super = true;
        } else {
            if (!combo.key.empty()) {
                return fail("invalid hotkey \"" + text + "\": more than one key");
            }
            // A part that names no modifier is taken as the key, as written.
            combo.key = part;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (combo.key.empty()) return fail("invalid hotkey \"" + text + "\": no key");
    return combo;
}

std::string HotkeyCombination::display_name() const {
    std::string name;
    if (ctrl) name += "Ctrl+";
    if (alt) name += "Alt+";
    if (shift) name += "Shift+";
    if (super) name += "Super+";
    std::string k = key;
    if (!k.empty()) k[0] = text::to_upper_ascii(k[0]);
    return name + k;
}

}  // namespace zuxa::platform
