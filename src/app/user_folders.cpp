/*
 * Finds the folders for the log and for waiting utterances, and fills in the home folder from the
 * user's account when the environment leaves it unset or empty. The folder functions start from
 * process_log_location(), which works the location out anew on each call, so nothing is cached
 * here. environment_with_home() applies the same fallback to lookups by variable name.
 */
#include "app/user_folders.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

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
        // An empty value counts as unset. Only this build's home variable gets the fallback; other
        // names keep what the environment gave.
        if ((!value || value->empty()) && name == home_variable()) return account_home();
        return value;
    };
}

std::filesystem::path per_user_folder_or_none() {
    try {
        return process_log_location().per_user_folder();
    } catch (const std::runtime_error&) {
        // Callers must test for an empty path before they join a file name to it.
        return {};
    }
}

std::filesystem::path journal_fallback_folder(const std::filesystem::path& database) {
    namespace fs = std::filesystem;
    const fs::path folder = per_user_folder_or_none();
    const LogLocation location = process_log_location();
    if (location.os_type == "windows" || location.os_type == "darwin" || !location.home ||
        location.home->empty())
        return folder;
    // The queue names its file "<database name>-<hash of its path>.pending".
    const fs::path earlier = fs::path(*location.home) / ".zuxa";
    const std::string prefix = database.filename().string() + "-";
    std::error_code ec;
    // With the error_code overloads a missing or unreadable folder ends the loop instead of
    // throwing, and the per-user folder is returned.
    for (fs::directory_iterator it(earlier, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // For a database notes.db the prefix is "notes.db-", so "notes.db-1f.pending" matches and
        // "notes.db-1f.tmp" does not. The hash is not compared.
        if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".pending") return earlier;
    }
    return folder;
}

}  // namespace zuxa
