#pragma once

// Linux chooses the back end of its desktop facilities (input, hotkeys, selection, window names)
// at run time, from what the environment says about the session.

#include <string>
#include <string_view>

namespace zuxa::platform {

// The environment values that tell which display servers a process can reach; unset is empty.
struct SessionEnvironment {
    std::string display;          // DISPLAY
    std::string wayland_display;  // WAYLAND_DISPLAY
    std::string session_type;     // XDG_SESSION_TYPE
};

SessionEnvironment current_session_environment();

enum class LinuxSession {
    x11,       // an X server, no Wayland compositor
    xwayland,  // a Wayland compositor with its X server beside it
    wayland,   // a Wayland compositor alone
    none,      // no display at all: a console, a service, ssh without forwarding
};

LinuxSession probe_linux_session(const SessionEnvironment& env);

// The back end that serves the OS-neutral factories in such a session ("x11").
std::string_view linux_backend_name(LinuxSession session);

}  // namespace zuxa::platform
