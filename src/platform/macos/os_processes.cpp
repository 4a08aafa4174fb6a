// Process information through libproc. Windows are not enumerated here: on macOS the snapshot
// asks System Events through osascript.
#include <libproc.h>
#include <sys/proc_info.h>

#include <vector>

#include "platform/os_processes.h"

namespace zuxa::platform {

std::string current_os_type() {
    return "darwin";
}

bool process_information_available() {
    return true;
}

// The zeroed buffer gives an empty string when nothing is written. proc_name() returns the length
// it copied, so zero or less (the process has ended or may not be asked) becomes nullopt.
std::optional<std::string> process_name(long pid) {
    char name[2 * MAXCOMLEN + 1] = {};
    if (proc_name(static_cast<int>(pid), name, sizeof name) <= 0) return std::nullopt;
    return std::string(name);
}

std::optional<std::vector<std::string>> list_process_names() {
    // Without a buffer the call only estimates how many processes there are.
    const int estimate = proc_listallpids(nullptr, 0);
    if (estimate <= 0) return std::vector<std::string>{};
    // Processes may start between the two calls, so there is spare room: an estimate of 400 gives
    // 464 slots.
    std::vector<pid_t> pids(static_cast<size_t>(estimate) + 64);
    const int count = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (auto name = process_name(pids[static_cast<size_t>(i)])) names.push_back(*name);
    }
    return names;
}

std::optional<std::vector<std::string>> visible_window_process_names() {
    return std::nullopt;
}

}  // namespace zuxa::platform
