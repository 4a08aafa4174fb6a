// The OS-neutral factories of Linux. The desktop facilities come from the back end that serves
// the session, chosen afresh at each call (cheap: three environment values); the rest does not
// depend on the display server (the autostart entry's factory is in linux_autostart.cpp, so
// that the command-line verbs link no display library).
#include "platform/linux/linux_backends.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/backend_log.h"
#include "platform/clipboard.h"
#include "platform/linux/portal_global_hotkeys.h"
#include "platform/linux/settling_input.h"
#include "platform/linux/xwayland_only_input.h"
#include "platform/powershell_clipboard.h"
#include "platform/unavailable_selection.h"
#include "platform/unwatched_user_input.h"
#include "platform/wayland/data_control_selection.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland/wayland_window_names.h"
#include "platform/window_system.h"
#include "platform/x11/x11_backend.h"

namespace zuxa::platform {

namespace {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

LinuxSession current_session() {
    return probe_linux_session(current_session_environment());
}

bool under_wayland(LinuxSession session) {
    return session == LinuxSession::wayland || session == LinuxSession::xwayland;
}

const char* const VIRTUAL_KEYBOARD_PATH = "the Wayland virtual keyboard (zwp_virtual_keyboard_v1)";
const char* const MUTTER_PATH = "GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop)";
const char* const KWIN_PATH = "KWin's fake input (org_kde_kwin_fake_input)";
const char* const PORTAL_PATH = "the remote-desktop portal (org.freedesktop.portal.RemoteDesktop)";
const char* const XWAYLAND_XTEST_PATH = "XTest through XWayland (XWayland windows only)";
const char* const XTEST_PATH = "XTest";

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

// Wayland gives programs no global hotkeys of its own kind that every compositor shares: the
// desktop portal binds them where it can (create_global_hotkeys), else X11 serves them, through
// XWayland where there is one. The selection and the window names ask the compositor first.
std::string_view linux_backend_name(LinuxSession /*session*/) {
    return "x11";
}

WindowSystemChoice window_system_for(LinuxSession session, const std::string& named_platform) {
    if (!named_platform.empty())
        return {"", "Window through the platform QT_QPA_PLATFORM names (" + named_platform + ")"};
    switch (session) {
        case LinuxSession::xwayland:
            return {"xcb;wayland",
                    "Window through XWayland (X11): on top of the others, never taking the focus, "
                    "where it was put"};
        case LinuxSession::wayland:
            return {"",
                    "Window as a native Wayland window (no XWayland here): the desktop places "
                    "it, and may neither keep it on top nor keep it from taking the focus"};
        case LinuxSession::x11:
        case LinuxSession::none:
            break;
    }
    return {};
}

std::string choose_window_system() {
    const WindowSystemChoice choice =
        window_system_for(current_session(), environment_value("QT_QPA_PLATFORM").value_or(""));
    // Before the toolkit reads it; the program's own children (set-key, the keychain reader)
    // are no windows, so its staying in the environment changes nothing for them.
    if (!choice.platform.empty()) ::setenv("QT_QPA_PLATFORM", choice.platform.c_str(), 1);
    return choice.line;
}

std::vector<InputPath> input_paths(LinuxSession session) {
    if (!under_wayland(session)) return {{XTEST_PATH, create_xtest_input_synthesizer}};
    std::vector<InputPath> paths = {{VIRTUAL_KEYBOARD_PATH, create_virtual_keyboard_synthesizer},
                                    {MUTTER_PATH, create_mutter_remote_desktop_synthesizer},
                                    {KWIN_PATH, create_kwin_fake_input_synthesizer},
                                    {PORTAL_PATH, create_portal_remote_desktop_synthesizer,
                                     /*settles_later=*/true}};
    // Without DISPLAY it still says that no X display can be opened.
    paths.push_back({XWAYLAND_XTEST_PATH, create_xwayland_xtest_input});
    return paths;
}

std::unique_ptr<InputSynthesizer> create_xwayland_xtest_input() {
    auto xtest = create_xtest_input_synthesizer();
    return std::make_unique<XWaylandOnlyInput>(std::move(xtest), create_x11_active_window_check());
}

std::unique_ptr<InputSynthesizer> first_working_input(const std::vector<InputPath>& paths) {
    // The session asks again at every phrase while nothing types: the same refusal is said once.
    static std::mutex said_mutex;
    static std::string said;
    std::string refused;
    std::vector<std::pair<std::string, std::string>> reasons;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const InputPath& path = paths[i];
        try {
            std::unique_ptr<InputSynthesizer> input = path.create();
            std::string line = "Typing through " + path.name;
            if (!refused.empty()) line += "; refused: " + refused;
            log_backend(line);
            {
                std::lock_guard lock(said_mutex);
                said.clear();
            }
            if (!path.settles_later || i + 1 == paths.size()) return input;
            return std::make_unique<SettlingInput>(
                std::move(input), path.name, std::move(reasons),
                std::vector<InputPath>(paths.begin() + static_cast<long>(i) + 1, paths.end()));
        } catch (const InputError& error) {
            if (paths.size() == 1) throw;
            if (!refused.empty()) refused += "; ";
            refused += path.name + ": " + error.what();
            reasons.emplace_back(path.name, error.what());
        }
    }
    const std::string what =
        "no way to type here (" + refused + "); dictation still records every utterance";
    bool say = false;
    {
        std::lock_guard lock(said_mutex);
        say = said != what;
        said = what;
    }
    if (say) log_backend("Typing is not available: " + what);
    throw InputError(what);
}

std::unique_ptr<InputSynthesizer> create_input_synthesizer() {
    return first_working_input(input_paths(current_session()));
}

// A Wayland compositor keeps the keys from XWayland's grabs while a native window has the focus:
// the desktop binds them through its portal where it has one, and says so when the answer comes.
std::unique_ptr<GlobalHotkeys> create_global_hotkeys() {
    if (under_wayland(current_session())) {
        return std::make_unique<PortalGlobalHotkeys>(
            create_x11_global_hotkeys,
            "X11 key grabs on XWayland: they work while an XWayland window has the focus");
    }
    return create_x11_global_hotkeys();
}

std::unique_ptr<SelectionReader> create_selection_reader() {
    const LinuxSession session = current_session();
    if (!under_wayland(session)) return create_x11_primary_selection();
    const std::string data_control =
        "the Wayland data-control protocol (zwlr_data_control_manager_v1)";
    std::string refused;
    try {
        auto reader = create_data_control_selection();
        log_backend("Selection read through " + data_control);
        return reader;
    } catch (const SelectionError& error) {
        refused = data_control + ": " + error.what();
    }
    if (session == LinuxSession::xwayland) {
        log_backend("Selection read through XWayland's primary selection; refused: " + refused);
        return create_x11_primary_selection();
    }
    const std::string reason =
        "the selection cannot be read here: " + refused + ", and there is no XWayland";
    log_backend("No way to read the selection: " + refused + "; no XWayland");
    return std::make_unique<UnavailableSelection>(reason);
}

WindowNameSource& window_name_source() {
    if (under_wayland(current_session())) return wayland_window_name_source();
    return x11_window_name_source();
}

// Wayland tells no client about input meant for another; an X server (XWayland too, for its own
// windows) does.
std::unique_ptr<UserInputWatcher> create_user_input_watcher(UserInputWatcher::Callback on_input) {
    const LinuxSession session = current_session();
    if (session == LinuxSession::x11 || session == LinuxSession::xwayland) {
        try {
            return create_x11_user_input_watcher(std::move(on_input));
        } catch (const std::exception& error) {
            log_backend(std::string("The user's own input cannot be watched: ") + error.what());
        }
    }
    return std::make_unique<UnwatchedUserInput>();
}

std::unique_ptr<Clipboard> create_clipboard() {
    return std::make_unique<PowerShellClipboard>();
}

}  // namespace zuxa::platform
