#include "platform/linux/own_processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "platform/os_processes.h"

namespace zuxa::platform {

namespace {

// Kernel threads have no command line; as root they would otherwise count as our own.
bool has_command_line(const std::string& dir) {
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    return cmdline && cmdline.peek() != std::ifstream::traits_type::eof();
}

}  // namespace

std::optional<std::vector<std::string>> own_process_names() {
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    const uid_t me = ::geteuid();
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(proc)) {
        const std::string id = entry->d_name;
        if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) continue;
        const std::string dir = "/proc/" + id;
        struct stat info {};
        // /proc/<pid> belongs to the process's effective user.
        if (::stat(dir.c_str(), &info) != 0 || info.st_uid != me) continue;
        if (!has_command_line(dir)) continue;
        if (auto name = process_name(std::stol(id))) names.push_back(*name);
    }
    ::closedir(proc);
    return names;
}

}  // namespace zuxa::platform
