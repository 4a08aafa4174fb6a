// Process information from /proc. A process's name is its command name (/proc/<pid>/comm),
// completed from the first argument when the kernel cut it at 15 characters.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/os_processes.h"

namespace zuxa::platform {

std::string current_os_type() {
    return "linux";
}

bool process_information_available() {
    return ::access("/proc/self/comm", R_OK) == 0;
}

// With comm "gnome-terminal-" (15 characters) and a first argument
// "/usr/libexec/gnome-terminal-server", the result is "gnome-terminal-server". A shorter comm was
// not cut and is returned as it is.
std::optional<std::string> process_name(long pid) {
    if (pid <= 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream comm_file(dir + "/comm");
    std::string name;
    if (!comm_file || !std::getline(comm_file, name)) return std::nullopt;
    if (name.size() >= 15) {
        std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
        std::string first;
        // The arguments in cmdline are separated by null bytes, so this reads the first one alone.
        if (cmdline && std::getline(cmdline, first, '\0')) {
            const auto slash = first.find_last_of('/');
            std::string base = slash == std::string::npos ? first : first.substr(slash + 1);
            // A process can start with a first argument unrelated to its comm, so the longer name
            // counts only when it begins with the cut one.
            if (base.size() > name.size() && base.compare(0, name.size(), name) == 0) {
                name = base;
            }
        }
    }
    return name;
}

std::optional<std::vector<std::string>> list_process_names() {
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(proc)) {
        const std::string id = entry->d_name;
        if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) continue;
        // A process may end between the directory listing and this read; it then has no name and
        // is left out.
        if (auto name = process_name(std::stol(id))) names.push_back(*name);
    }
    ::closedir(proc);
    return names;
}

// No window list is offered here, which nullopt tells apart from an empty list.
std::optional<std::vector<std::string>> visible_window_process_names() {
    return std::nullopt;
}

}  // namespace zuxa::platform
