#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zuxa::platform {

// The open windows of the graphical session, as the open-application snapshot names them.
struct WindowNames {
    std::vector<std::string> process_names;  // of the viewable windows that carry a process id
    // X11: of the managed windows, up to the first "."; Wayland: the windows' application ids
    std::vector<std::string> class_instances;
};

// The session's windows, asked of its display server directly instead of through commands.
class WindowNameSource {
  public:
    virtual ~WindowNameSource() = default;
    // nullopt when the display server cannot be reached.
    virtual std::optional<WindowNames> window_names() = 0;
};

// The source of this session, one for the whole program: it may keep a connection and a thread
// for the life of the process. Windows and macOS name their applications otherwise (the window
// functions, System Events); there it always answers nullopt.
WindowNameSource& window_name_source();

}  // namespace zuxa::platform
