#include "platform/runtime_folder.h"

#include "platform/user_home.h"

namespace zuxa::platform {

std::optional<std::filesystem::path> user_runtime_folder(std::string& problem) {
    // The profile folder as the account has it, not as USERPROFILE or TEMP say.
    if (auto profile = account_home_folder()) return profile;
    problem = "the account has no profile folder";
    return std::nullopt;
}

}  // namespace zuxa::platform
