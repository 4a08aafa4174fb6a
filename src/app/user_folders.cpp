#include "app/user_folders.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/executable_path.h"
#include "platform/user_home.h"
#include "shell/build_info.h"

namespace zuxa {
namespace {

const char* home_variable() {
    return std::string_view(BUILD_OS_TYPE) == "windows" ? "USERPROFILE" : "HOME";
}

std::optional<std::string> account_home() {
    if (auto home = platform::account_home_folder()) return home->string();
    return std::nullopt;
}

}  // namespace

LogLocation process_log_location() {
    LogLocation location = LogLocation::from_process(platform::current_executable_path());
    if (!location.home || location.home->empty()) location.home = account_home();
    return location;
}

Settings::EnvLookup environment_with_home() {
    return [](const std::string& name) -> std::optional<std::string> {
        auto value = Settings::process_env(name);
        if ((!value || value->empty()) && name == home_variable()) return account_home();
        return value;
    };
}

std::filesystem::path per_user_folder_or_none() {
    try {
        return process_log_location().per_user_folder();
    } catch (const std::runtime_error&) {
        return {};
    }
}

}  // namespace zuxa
