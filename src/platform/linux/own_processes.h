#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zuxa::platform {

// The names of the processes that run as this user (process_name's form): on a desktop the
// user's programs, without the system's services and the kernel's threads. nullopt without
// process information.
std::optional<std::vector<std::string>> own_process_names();

}  // namespace zuxa::platform
