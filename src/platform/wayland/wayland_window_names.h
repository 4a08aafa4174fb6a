#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_name_source.h"

namespace zuxa::platform {

// The open windows of a Wayland session. Where the compositor offers its window list
// (zwlr_foreign_toplevel_manager_v1: wlroots, KDE) the names are the windows' application ids,
// XWayland windows' included (their WM_CLASS); elsewhere Wayland tells no program about the
// others' windows, and the names are those of the user's processes, as they are when the
// compositor cannot be reached or does not answer in time. Each question is a fresh
// connection; the path taken, and why the list was refused or is empty, goes to the back-end
// log whenever it differs from the last time.
class WaylandWindowNames : public WindowNameSource {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{1000};
    using ProcessNames = std::function<std::optional<std::vector<std::string>>()>;

    // `process_names` null: own_process_names.
    explicit WaylandWindowNames(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                                ProcessNames process_names = nullptr);

    // Always an answer: the user's processes when the compositor gives no window list.
    std::optional<WindowNames> window_names() override;

  private:
    // The user's processes, the reason the window list was not asked or not given in the log.
    WindowNames _from_processes(const std::string& refused);
    void _log_once(const std::string& line);

    std::chrono::milliseconds timeout_;
    ProcessNames process_names_;
    std::mutex mutex_;
    std::string last_line_;
};

// The one for the whole program.
WaylandWindowNames& wayland_window_name_source();

}  // namespace zuxa::platform
