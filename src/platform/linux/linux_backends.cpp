// The OS-neutral factories of Linux. The desktop facilities come from the back end that serves
// the session, chosen afresh at each call (cheap: three environment values); the rest does not
// depend on the display server (the autostart entry's factory is in linux_autostart.cpp, so
// that the command-line verbs link no display library).
#include "platform/linux/linux_backends.h"

#include <cstdlib>
#include <optional>

#include "platform/clipboard.h"
#include "platform/powershell_clipboard.h"
#include "platform/x11/x11_backend.h"

namespace zuxa::platform {

namespace {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The facilities one display server's back end provides.
struct LinuxBackend {
    std::string_view name;
    std::unique_ptr<InputSynthesizer> (*create_input_synthesizer)();
    std::unique_ptr<GlobalHotkeys> (*create_global_hotkeys)();
    std::unique_ptr<SelectionReader> (*create_selection_reader)();
    WindowNameSource& (*window_name_source)();
};

const LinuxBackend X11_BACKEND{"x11", create_xtest_input_synthesizer, create_x11_global_hotkeys,
                               create_x11_primary_selection, x11_window_name_source};

// X11 in every session: under Wayland through XWayland, and without any display its facilities
// say that none can be opened, as they always have. A Wayland back end is one more branch here.
const LinuxBackend& backend_for(LinuxSession /*session*/) {
    return X11_BACKEND;
}

const LinuxBackend& current_backend() {
    return backend_for(probe_linux_session(current_session_environment()));
}

}  // namespace

SessionEnvironment current_session_environment() {
    return {environment_value("DISPLAY").value_or(""),
            environment_value("WAYLAND_DISPLAY").value_or(""),
            environment_value("XDG_SESSION_TYPE").value_or("")};
}

LinuxSession probe_linux_session(const SessionEnvironment& env) {
    // Without WAYLAND_DISPLAY a Wayland client still finds the compositor at its default socket,
    // so a Wayland session type counts as much as the variable.
    const bool wayland = !env.wayland_display.empty() || env.session_type == "wayland";
    const bool x11 = !env.display.empty();
    if (wayland) return x11 ? LinuxSession::xwayland : LinuxSession::wayland;
    return x11 ? LinuxSession::x11 : LinuxSession::none;
}

std::string_view linux_backend_name(LinuxSession session) {
    return backend_for(session).name;
}

std::unique_ptr<InputSynthesizer> create_input_synthesizer() {
    return current_backend().create_input_synthesizer();
}

std::unique_ptr<GlobalHotkeys> create_global_hotkeys() {
    return current_backend().create_global_hotkeys();
}

std::unique_ptr<SelectionReader> create_selection_reader() {
    return current_backend().create_selection_reader();
}

WindowNameSource& window_name_source() {
    return current_backend().window_name_source();
}

std::unique_ptr<Clipboard> create_clipboard() {
    return std::make_unique<PowerShellClipboard>();
}

}  // namespace zuxa::platform
