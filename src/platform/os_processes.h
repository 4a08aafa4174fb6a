#pragma once

// What the open-application snapshot asks of the OS. Each OS folder implements these; a
// facility the OS lacks answers nullopt.

#include <optional>
#include <string>
#include <vector>

namespace zuxa::platform {

// "windows", "linux" or "darwin": the system this build runs on.
std::string current_os_type();

// The names of all running processes (executable file names, as the OS reports them), or
// nullopt when this system offers no process information. Processes that end meanwhile or
// deny access are left out.
std::optional<std::vector<std::string>> list_process_names();

// Whether list_process_names() and process_name() can answer here (a cheap check).
bool process_information_available();

// The name of one process, or nullopt when it has ended or denies access.
std::optional<std::string> process_name(long pid);

// Windows: the executable file names of the processes that own a visible top-level window;
// nullopt where the window functions do not exist.
std::optional<std::vector<std::string>> visible_window_process_names();

}  // namespace zuxa::platform
