#pragma once

// Linux chooses the back end of its desktop facilities (input, hotkeys, selection, window names)
// at run time, from what the environment says about the session.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_synthesizer.h"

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

// The back end that grabs the hotkeys in such a session ("x11": under Wayland through
// XWayland), where the desktop binds none for us (a Wayland desktop's GlobalShortcuts portal is
// asked first). The selection and the window names of a Wayland session ask the compositor first.
std::string_view linux_backend_name(LinuxSession session);

// What the window goes through in such a session: the toolkit's platform to ask for (empty:
// leave it to the toolkit) and the line for the log. `named_platform` is QT_QPA_PLATFORM.
struct WindowSystemChoice {
    std::string platform;
    std::string line;
};
WindowSystemChoice window_system_for(LinuxSession session, const std::string& named_platform);

// One way to type: what the log calls it, and how to set it up (throws InputError saying why
// it cannot).
struct InputPath {
    std::string name;
    std::function<std::unique_ptr<InputSynthesizer>()> create;
    // Its setup may still end after create() returned (a grant dialog), in SetupFailed: then
    // the ways after it type (SettlingInput).
    bool settles_later = false;
};

// The ways to type in such a session, best first: a Wayland session tries the compositor's
// virtual keyboard, then GNOME's remote desktop, then KWin's fake input, then the remote-desktop
// portal, then XTest through XWayland; an X11 session has XTest alone.
std::vector<InputPath> input_paths(LinuxSession session);

// XTest on XWayland, refusing requests while a native Wayland window has the focus
// (XWaylandOnlyInput); throws InputError without an X display.
std::unique_ptr<InputSynthesizer> create_xwayland_xtest_input();

// The first of `paths` that sets up, after logging (log_backend) which one types and why each
// one before it was refused. When none does: InputError with every reason, in order, and that
// dictation still records, logged too unless it was the last thing logged; a single path's error
// as it is. A path that settles later comes wrapped in a SettlingInput.
std::unique_ptr<InputSynthesizer> first_working_input(const std::vector<InputPath>& paths);

}  // namespace zuxa::platform
