#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zuxa::platform {

// The POSIX rule of user_runtime_folder for user `uid`, with the parents of its two candidates
// given (/run/user and /tmp there; folders of their own in tests).
std::optional<std::filesystem::path> choose_user_runtime_folder(
    const std::filesystem::path& run_user, const std::filesystem::path& temp, uid_t uid,
    std::string& problem);

}  // namespace zuxa::platform
