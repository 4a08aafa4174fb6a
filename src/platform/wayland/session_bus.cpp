/*
 * Finds the D-Bus session address by taking a non-empty environment value as it stands, then
 * trying a socket in the runtime folder, and throws when neither is there.
 */
#include "platform/wayland/session_bus.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

std::string session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            // Address syntax reserves some characters, so the path is escaped; libdbus allocates
            // the result and dbus_free releases it.
            char* escaped = dbus_address_escape_value(socket.c_str());
            const std::string address = std::string("unix:path=") + (escaped ? escaped : "");
            dbus_free(escaped);
            return address;
        }
    }
    throw InputError("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
}

}  // namespace zuxa::platform
