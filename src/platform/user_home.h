#pragma once

#include <filesystem>
#include <optional>

namespace zuxa::platform {

// The user's home folder as the account database has it (the password database; the profile
// folder on Windows), whatever the environment says; nullopt when the account has none.
std::optional<std::filesystem::path> account_home_folder();

}  // namespace zuxa::platform
