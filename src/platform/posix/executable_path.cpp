/*
 * Finds the running program through its /proc link; an unreadable link gives an empty path.
 */
#include "platform/executable_path.h"

#include <system_error>

namespace zuxa::platform {

std::filesystem::path current_executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

}  // namespace zuxa::platform
