#pragma once

#include <string>

namespace zuxa::platform {

// The session bus the environment names, else the one a systemd user session keeps in the
// runtime folder; never one started for us (libdbus's X11 autolaunch would leave a bus behind).
// Throws InputError when there is none.
std::string session_bus_address();

}  // namespace zuxa::platform
