#include "platform/wayland/wayland_window_names.h"

#include <algorithm>
#include <map>
#include <memory>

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
    std::map<zwlr_foreign_toplevel_handle_v1*, std::string> app_ids;
    bool finished = false;
};

void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
    static_cast<Toplevels*>(data)->app_ids[handle] = app_id ? app_id : "";
}
void on_output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {}
void on_done(void*, zwlr_foreign_toplevel_handle_v1*) {}
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    static_cast<Toplevels*>(data)->app_ids.erase(handle);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener HANDLE_LISTENER = {
    on_title, on_app_id, on_output_enter, on_output_leave, on_state, on_done, on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* handle) {
    static_cast<Toplevels*>(data)->app_ids.emplace(handle, "");
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &HANDLE_LISTENER, data);
}
void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<Toplevels*>(data)->finished = true;
}

const zwlr_foreign_toplevel_manager_v1_listener MANAGER_LISTENER = {on_toplevel, on_finished};

}  // namespace

WaylandWindowNames& wayland_window_name_source() {
    static WaylandWindowNames source;
    return source;
}

WaylandWindowNames::WaylandWindowNames(std::chrono::milliseconds timeout,
                                       ProcessNames process_names)
    : timeout_(timeout), process_names_(std::move(process_names)) {
    if (!process_names_) process_names_ = own_process_names;
}

std::optional<WindowNames> WaylandWindowNames::window_names() {
    const auto deadline = WaylandConnection::Clock::now() + timeout_;
    const std::string late =
        "Open applications: the Wayland compositor did not list its "
        "windows within " +
        std::to_string(timeout_.count()) + " ms";
    const auto connection = WaylandConnection::connect();
    if (!connection) {
        _log_once("Open applications: the Wayland compositor cannot be reached");
        return std::nullopt;
    }
    if (!connection->roundtrip(deadline)) {
        _log_once(late);
        return std::nullopt;
    }
    const auto global = connection->find(MANAGER_INTERFACE);
    if (!global) {
        auto names = process_names_();
        _log_once("Open applications from the user's processes; refused: " + LIST_PATH +
                  ": this compositor does not offer it");
        WindowNames out;
        if (names) out.process_names = std::move(*names);
        return out;
    }

    Toplevels toplevels;
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        connection->registry(), global->name, &zwlr_foreign_toplevel_manager_v1_interface,
        std::min(global->version, MANAGER_VERSION)));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &MANAGER_LISTENER, &toplevels);
    // The compositor announces every window, each with its state, as it binds the manager.
    const bool answered = connection->roundtrip(deadline);
    WindowNames out;
    for (const auto& [handle, app_id] : toplevels.app_ids) {
        if (!app_id.empty()) out.class_instances.push_back(app_id);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    if (!toplevels.finished) zwlr_foreign_toplevel_manager_v1_stop(manager);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    wl_display_flush(connection->display());

    if (!answered) {
        _log_once(late);
        return std::nullopt;
    }
    _log_once(out.class_instances.empty() ? "Open applications through " + LIST_PATH +
                                                ": no open window names its application"
                                          : "Open applications through " + LIST_PATH);
    return out;
}

void WaylandWindowNames::_log_once(const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        if (line == last_line_) return;
        last_line_ = line;
    }
    log_backend(line);
}

}  // namespace zuxa::platform
