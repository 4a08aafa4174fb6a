// The autostart factory of Linux, apart from the desktop back ends: `zuxa autostart` links no
// display library.
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/linux/xdg_autostart.h"

namespace zuxa::platform {

// The XDG autostart entry serves X11 and Wayland sessions alike.
std::unique_ptr<Autostart> create_autostart() {
    return std::make_unique<XdgAutostart>(XdgAutostart::default_dir([](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }));
}

}  // namespace zuxa::platform
