/*
 * Decides which database file a start uses and can explain the choice in one log line.
 * find_process_database gathers the environment, settings file and working directory into a
 * DatabaseSearch; find_database then tries the places in order and returns at the first that
 * applies. Files are looked for but not created, so the returned path may not exist yet.
 * standard_folder is filled in before any choice is made, because description names it even when
 * an older place wins.
 */
#include "app/database_location.h"

#include <stdexcept>
#include <system_error>

#include "app/user_folders.h"
#include "shell/utf8_path.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;

constexpr const char* DATABASE_NAME = "zuxa.db";

// Treats a variable that is set but empty like an unset one, so an empty LOCALAPPDATA falls
// through to USERPROFILE.
std::optional<std::string> known(const Settings::EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Follows links, and answers false for a folder, a missing file or a failed lookup, so a place
// that cannot be examined is passed over instead of throwing.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// An absolute path ignores the folder. Otherwise the two are joined and tidied as text, without
// resolving links: /data/app with ../zuxa.db gives /data/zuxa.db. An empty folder stands for the
// current directory.
fs::path absolute_in(const fs::path& folder, const fs::path& path) {
    if (path.is_absolute()) return path.lexically_normal();
    std::error_code ec;
    const fs::path base = folder.empty() ? fs::current_path(ec) : folder;
    return (base / path).lexically_normal();
}

}  // namespace

std::string DatabaseLocation::description() const {
    const std::string file = path_to_utf8(path);
    const std::string standard = path_to_utf8(standard_folder / DATABASE_NAME);
    switch (origin) {
        case Origin::named:
            return "Database: " + file + " (named by " + named_by + ")";
        case Origin::working_folder:
            return "Database: " + file +
                   ", the zuxa.db of the working folder. Started from another folder, Zuxa "
                   "uses " +
                   standard +
                   "; to keep one history, quit Zuxa and move zuxa.db there (with "
                   "zuxa.db.pending, when present)";
        case Origin::home_folder:
            return "Database: " + file +
                   ", kept in the home folder by earlier versions; used while " + standard +
                   " does not exist. To move it, quit Zuxa and move zuxa.db there (with "
                   "zuxa.db.pending, when present)";
        case Origin::standard:
            break;
    }
    return "Database: " + file;
}

fs::path standard_data_folder(const Settings::EnvLookup& env, const std::string& os_type) {
    if (os_type == "windows") {
        if (const auto local = known(env, "LOCALAPPDATA")) return path_from_utf8(*local) / "Zuxa";
        if (const auto profile = known(env, "USERPROFILE"))
            return path_from_utf8(*profile) / "AppData" / "Local" / "Zuxa";
        return {};
    }
    const auto home = known(env, "HOME");
    if (os_type == "darwin") {
        if (!home) return {};
        return path_from_utf8(*home) / "Library" / "Application Support" / "Zuxa";
    }
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    if (const auto data = known(env, "XDG_DATA_HOME"); data && path_from_utf8(*data).is_absolute())
        return path_from_utf8(*data) / "zuxa";
    if (!home) return {};
    return path_from_utf8(*home) / ".local" / "share" / "zuxa";
}

DatabaseLocation find_database(const Settings& settings, const DatabaseSearch& search) {
    DatabaseLocation location;
    location.standard_folder = standard_data_folder(search.env, search.os_type);
    if (!settings.database.empty()) {
        // A name from the settings file is relative to that file's folder, so it means the same
        // wherever Zuxa is started. Existence is not checked: a named file wins even when it is
        // missing.
        const fs::path named = path_from_utf8(settings.database);
        const fs::path base = settings.database_source == Settings::Source::file
                                  ? search.settings_file.parent_path()
                                  : search.working_dir;
        location.path = absolute_in(base, named);
        location.origin = DatabaseLocation::Origin::named;
        location.named_by = settings.database_source == Settings::Source::file
                                ? "store/database in " + path_to_utf8(search.settings_file)
                                : "ZUXA_DB";
        return location;
    }
    // Earlier versions kept the database in the working folder: one found there is used, so
    // that no history is lost or split.
    const fs::path working = absolute_in(search.working_dir, DATABASE_NAME);
    if (is_file(working)) {
        location.path = working;
        location.origin = DatabaseLocation::Origin::working_folder;
        return location;
    }
    // Reached only when neither a setting nor the working folder supplied a file, so those two
    // still work without a known home folder.
    if (location.standard_folder.empty()) {
        throw std::runtime_error(
            "the user's home folder is unknown, so there is no folder for the database; name "
            "one with ZUXA_DB");
    }
    location.path = (location.standard_folder / DATABASE_NAME).lexically_normal();
    // The origin still has its default, standard. A file here wins over one in the home folder.
    if (is_file(location.path)) return location;
    // A start from the menu ran in the home folder: that history stays in use until it is moved.
    const auto home = known(search.env, search.os_type == "windows" ? "USERPROFILE" : "HOME");
    // When this file is missing too, path and origin keep their standard values, which tell the
    // caller where a new database belongs.
    if (home && is_file(path_from_utf8(*home) / DATABASE_NAME)) {
        location.path = (path_from_utf8(*home) / DATABASE_NAME).lexically_normal();
        location.origin = DatabaseLocation::Origin::home_folder;
    }
    return location;
}

DatabaseLocation find_process_database() {
    DatabaseSearch search;
    search.env = environment_with_home();
    // The environment must be set first, since default_file looks the settings file up through it.
    search.settings_file = Settings::default_file(search.env);
    std::error_code ec;
    search.working_dir = fs::current_path(ec);
    const Settings settings = Settings::load(search.env, search.settings_file);
    return find_database(settings, search);
}

}  // namespace zuxa
