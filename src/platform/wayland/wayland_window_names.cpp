/*
 * Asks the Wayland compositor which windows are open and returns their application ids, or the
 * names of the user's processes when no window list can be had. window_names() makes one round
 * trip to learn what the compositor offers, then uses the wlroots list if present, else Plasma's,
 * else the processes. The C callbacks receive a struct on the caller's stack as their data pointer
 * and fill its map, keyed by window handle. They run while a round trip dispatches events, so that
 * struct must outlive the last round trip that uses it. One deadline, taken at the start, covers
 * the round trips of a question together.
 */
#include "platform/wayland/wayland_window_names.h"

#include <algorithm>
#include <map>
#include <memory>

#include "plasma-window-management-client-protocol.h"
#include "platform/backend_log.h"
#include "platform/linux/own_processes.h"
#include "platform/wayland/wayland_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace zuxa::platform {

namespace {

const char* const MANAGER_INTERFACE = "zwlr_foreign_toplevel_manager_v1";
// Version 3 adds the parent event only; the listener below has it.
constexpr std::uint32_t MANAGER_VERSION = 3;

const std::string LIST_PATH = "the Wayland window list (zwlr_foreign_toplevel_manager_v1)";

// The windows the compositor announced, by handle, with their latest application id.
struct Toplevels {
    // An entry lives from the window's announcement until it closes; an empty string marks a
    // window that has not named its application. Each handle here still has to be destroyed.
    std::map<zwlr_foreign_toplevel_handle_v1*, std::string> app_ids;
    // Set once the compositor has ended the list; after that no stop request may go to the
    // manager.
    bool finished = false;
};

void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
// The latest id replaces the earlier one. Null becomes an empty string, since a std::string cannot
// be assigned from a null pointer.
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
    static_cast<Toplevels*>(data)->app_ids[handle] = app_id ? app_id : "";
}
void on_output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {}
void on_done(void*, zwlr_foreign_toplevel_handle_v1*) {}
// The entry goes together with the handle, so that the clean-up loop in window_names() does not
// destroy the same handle a second time.
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    static_cast<Toplevels*>(data)->app_ids.erase(handle);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

// libwayland picks the callback by its position, so the order must be the protocol's. It aborts on
// an empty slot, which is why ignored events still have functions.
const zwlr_foreign_toplevel_handle_v1_listener HANDLE_LISTENER = {
    on_title, on_app_id, on_output_enter, on_output_leave, on_state, on_done, on_closed, on_parent};

// The listener is attached inside this callback, before the next event is dispatched; otherwise
// the window's application id would arrive with nobody to take it.
void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* handle) {
    static_cast<Toplevels*>(data)->app_ids.emplace(handle, "");
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &HANDLE_LISTENER, data);
}
// Only notes the end: window_names() destroys the manager's proxy whether or not the list was
// finished.
void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<Toplevels*>(data)->finished = true;
}

const zwlr_foreign_toplevel_manager_v1_listener MANAGER_LISTENER = {on_toplevel, on_finished};

// KWin keeps its window list to Plasma's own protocol, for the programs whose .desktop entry
// lists it.
const char* const PLASMA_INTERFACE = "org_kde_plasma_window_management";
// Windows by uuid came with version 13; the listeners below have every event of version 16.
constexpr std::uint32_t PLASMA_MIN_VERSION = 13;
// The highest version to bind. A compositor offering 20 is bound at 16 and one offering 14 at 14,
// so no event arrives that the listeners have no slot for.
constexpr std::uint32_t PLASMA_VERSION = 16;

const std::string PLASMA_PATH = "Plasma's window list (org_kde_plasma_window_management)";

// The windows KWin announced, with their latest application id.
struct PlasmaWindows {
    // Must be set before events are dispatched, because on_plasma_window() sends its requests
    // through it.
    org_kde_plasma_window_management* manager = nullptr;
    std::map<org_kde_plasma_window*, std::string> app_ids;
};

void on_plasma_app_id(void* data, org_kde_plasma_window* window, const char* app_id) {
    static_cast<PlasmaWindows*>(data)->app_ids[window] = app_id ? app_id : "";
}
// Erasing before the destroy keeps the loop in plasma_app_ids() from destroying this window again.
void on_plasma_unmapped(void* data, org_kde_plasma_window* window) {
    static_cast<PlasmaWindows*>(data)->app_ids.erase(window);
    org_kde_plasma_window_destroy(window);
}

const org_kde_plasma_window_listener PLASMA_WINDOW_LISTENER = {
    [](void*, org_kde_plasma_window*, const char*) {},             // title_changed
    on_plasma_app_id,                                              // app_id_changed
    [](void*, org_kde_plasma_window*, std::uint32_t) {},           // state_changed
    [](void*, org_kde_plasma_window*, std::int32_t) {},            // virtual_desktop_changed
    [](void*, org_kde_plasma_window*, const char*) {},             // themed_icon_name_changed
    on_plasma_unmapped,                                            // unmapped
    [](void*, org_kde_plasma_window*) {},                          // initial_state
    [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {},  // parent_window
    [](void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {
    },                                                               // geometry
    [](void*, org_kde_plasma_window*) {},                            // icon_changed
    [](void*, org_kde_plasma_window*, std::uint32_t) {},             // pid_changed
    [](void*, org_kde_plasma_window*, const char*) {},               // virtual_desktop_entered
    [](void*, org_kde_plasma_window*, const char*) {},               // virtual_desktop_left
    [](void*, org_kde_plasma_window*, const char*, const char*) {},  // application_menu
    [](void*, org_kde_plasma_window*, const char*) {},               // activity_entered
    [](void*, org_kde_plasma_window*, const char*) {},               // activity_left
    [](void*, org_kde_plasma_window*, const char*) {},               // resource_name_changed
};

// Unlike the wlroots list, the event brings only a uuid, and the window object has to be
// requested. Its application id can come only after KWin has handled that request, hence the
// second round trip.
void on_plasma_window(void* data, org_kde_plasma_window_management*, std::uint32_t,
                      const char* uuid) {
    auto* windows = static_cast<PlasmaWindows*>(data);
    org_kde_plasma_window* window =
        org_kde_plasma_window_management_get_window_by_uuid(windows->manager, uuid);
    windows->app_ids.emplace(window, "");
    org_kde_plasma_window_add_listener(window, &PLASMA_WINDOW_LISTENER, data);
}

// The deprecated events (by internal id) come beside the uuid ones: only those are followed.
const org_kde_plasma_window_management_listener PLASMA_MANAGER_LISTENER = {
    [](void*, org_kde_plasma_window_management*, std::uint32_t) {},  // show_desktop
    [](void*, org_kde_plasma_window_management*, std::uint32_t) {},  // window
    [](void*, org_kde_plasma_window_management*, wl_array*) {},      // stacking_order
    [](void*, org_kde_plasma_window_management*, const char*) {},    // stacking uuids
    on_plasma_window,                                                // window_with_uuid
};

// The windows' application ids; nullopt when KWin did not answer by the deadline. The first
// round trip brings the windows, the second their state.
std::optional<std::vector<std::string>> plasma_app_ids(
    WaylandConnection& connection, const WaylandConnection::Global& global,
    WaylandConnection::Clock::time_point deadline) {
    PlasmaWindows windows;
    windows.manager = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
        connection.registry(), global.name, &org_kde_plasma_window_management_interface,
        std::min(global.version, PLASMA_VERSION)));
    org_kde_plasma_window_management_add_listener(windows.manager, &PLASMA_MANAGER_LISTENER,
                                                  &windows);
    // The second trip is skipped when the first fails, and both share the one deadline.
    const bool answered = connection.roundtrip(deadline) && connection.roundtrip(deadline);
    std::vector<std::string> out;
    // Runs after a timeout too, since the window proxies have to be destroyed in either case. Two
    // windows of one application give its id twice.
    for (const auto& [window, app_id] : windows.app_ids) {
        if (!app_id.empty()) out.push_back(app_id);
        org_kde_plasma_window_destroy(window);
    }
    // Frees the proxy on this side only; wl_proxy_destroy sends the compositor nothing.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(windows.manager));
    wl_display_flush(connection.display());
    // Tested only after the clean-up, so that a timeout leaves no proxies behind; a partly filled
    // list is dropped.
    if (!answered) return std::nullopt;
    return out;
}

}  // namespace

// Built at the first call; C++ makes that initialisation happen once even when several threads
// call together.
WaylandWindowNames& wayland_window_name_source() {
    static WaylandWindowNames source;
    return source;
}

WaylandWindowNames::WaylandWindowNames(std::chrono::milliseconds timeout,
                                       ProcessNames process_names)
    : timeout_(timeout), process_names_(std::move(process_names)) {
    // Calling an empty std::function throws, so _from_processes() relies on this default.
    if (!process_names_) process_names_ = own_process_names;
}

std::optional<WindowNames> WaylandWindowNames::window_names() {
    // Taken before connecting, so the steps share the time: with 1000 ms, a first round trip of
    // 300 ms leaves 700 ms for the rest.
    const auto deadline = WaylandConnection::Clock::now() + timeout_;
    const std::string late = ": the Wayland compositor did not list its windows within " +
                             std::to_string(timeout_.count()) + " ms";
    const auto connection = WaylandConnection::connect();
    if (!connection) return _from_processes("the Wayland compositor cannot be reached");
    // The lookups by interface name below need the compositor's globals, which this round trip
    // brings.
    if (!connection->roundtrip(deadline)) {
        return _from_processes("the Wayland compositor did not answer within " +
                               std::to_string(timeout_.count()) + " ms");
    }
    const auto global = connection->find(MANAGER_INTERFACE);
    const auto plasma = connection->find(PLASMA_INTERFACE);
    // Plasma's list is asked only when the wlroots one is absent. Version 12 fails this test and
    // ends in the refusal below, which names both lists.
    if (!global && plasma && plasma->version >= PLASMA_MIN_VERSION) {
        auto app_ids = plasma_app_ids(*connection, *plasma, deadline);
        // Nullopt means no answer in time and leads to the processes. An empty list is an answer,
        // and is returned as it is.
        if (!app_ids) return _from_processes(PLASMA_PATH + late);
        _log_once(app_ids->empty() ? "Open applications through " + PLASMA_PATH +
                                         ": no open window names its application"
                                   : "Open applications through " + PLASMA_PATH);
        WindowNames out;
        out.class_instances = std::move(*app_ids);
        return out;
    }
    if (!global) {
        std::string refused = LIST_PATH + ": this compositor does not offer it";
        if (plasma) {
            refused += "; " + PLASMA_PATH + ": version " + std::to_string(plasma->version) +
                       ", windows by uuid came with version 13";
        }
        return _from_processes(refused);
    }

    // Declared after the connection, so destroyed before it; nothing may dispatch events once this
    // function starts to return.
    Toplevels toplevels;
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        connection->registry(), global->name, &zwlr_foreign_toplevel_manager_v1_interface,
        std::min(global->version, MANAGER_VERSION)));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &MANAGER_LISTENER, &toplevels);
    // The compositor announces every window, each with its state, as it binds the manager.
    const bool answered = connection->roundtrip(deadline);
    WindowNames out;
    // The handles are destroyed even when the round trip failed; the names gathered are then
    // thrown away further down.
    for (const auto& [handle, app_id] : toplevels.app_ids) {
        if (!app_id.empty()) out.class_instances.push_back(app_id);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    // After the finished event the compositor has dropped its manager object, and a request to it
    // would be a protocol error.
    if (!toplevels.finished) zwlr_foreign_toplevel_manager_v1_stop(manager);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    // The requests above wait in the client's buffer until they are flushed.
    wl_display_flush(connection->display());

    if (!answered) return _from_processes(LIST_PATH + late);
    _log_once(out.class_instances.empty() ? "Open applications through " + LIST_PATH +
                                                ": no open window names its application"
                                          : "Open applications through " + LIST_PATH);
    return out;
}

// When the process names cannot be had either, the answer is a WindowNames with nothing filled in.
WindowNames WaylandWindowNames::_from_processes(const std::string& refused) {
    _log_once("Open applications from the user's processes; refused: " + refused);
    WindowNames out;
    if (auto names = process_names_()) out.process_names = std::move(*names);
    return out;
}

// Compares with the previous line only: the lines A, A, B, A are logged as A, B, A.
void WaylandWindowNames::_log_once(const std::string& line) {
    {
        // The lock covers just the comparison and the update, so no thread waits for another's log
        // output.
        std::lock_guard lock(mutex_);
        if (line == last_line_) return;
        last_line_ = line;
    }
    log_backend(line);
}

}  // namespace zuxa::platform
