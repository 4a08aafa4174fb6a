#pragma once

#include <optional>
#include <string>

namespace zuxa::platform {

// A parsed hotkey such as "<ctrl>+<alt>+s" or "ctrl+alt+m": modifiers and one key, the key
// in lower case ("s", "f5", "space").
struct HotkeyCombination {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;

    // nullopt with a reason in `error` when the text names no key, two keys or an unknown part.
    static std::optional<HotkeyCombination> parse(const std::string& text, std::string* error);
    // "Ctrl+Alt+S"
    std::string display_name() const;
};

}  // namespace zuxa::platform
