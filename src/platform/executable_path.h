#pragma once

#include <filesystem>

namespace zuxa::platform {

// Full path of the running executable; empty when the OS does not tell.
std::filesystem::path current_executable_path();

}  // namespace zuxa::platform
