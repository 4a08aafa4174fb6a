#pragma once

#include <filesystem>
#include <string>

#include "shell/build_info.h"
#include "shell/settings.h"

namespace zuxa {

// Which database file a start uses, and why. The window, `zuxa export` and `zuxa autostart`
// all decide it by the same rule (find_database).
struct DatabaseLocation {
    enum class Origin {
        named,           // ZUXA_DB, or store/database in the settings file
        working_folder,  // a zuxa.db in the working folder, where earlier versions kept it
        home_folder,     // the zuxa.db of a start from the menu by earlier versions
        standard,        // zuxa.db in the per-user data folder
    };
    std::filesystem::path path;  // absolute
    Origin origin = Origin::standard;
    // The per-user data folder, where the database goes unless one is named or found.
    std::filesystem::path standard_folder;
    std::string named_by;  // for a named one: the setting that named it

    // The log line that says which file is used; for an old place, also how to move it.
    std::string description() const;
};

// What the rule looks at.
struct DatabaseSearch {
    Settings::EnvLookup env;
    std::filesystem::path working_dir;
    // A relative store/database is taken from this file's folder.
    std::filesystem::path settings_file;
    std::string os_type = BUILD_OS_TYPE;
};

// Where the program keeps its data: "zuxa" in $XDG_DATA_HOME (~/.local/share when unset or not
// absolute); "Zuxa" in LOCALAPPDATA (USERPROFILE\AppData\Local when unset) on Windows;
// ~/Library/Application Support/Zuxa on macOS. Empty when no home folder is known.
std::filesystem::path standard_data_folder(const Settings::EnvLookup& env,
                                           const std::string& os_type = BUILD_OS_TYPE);

// In this order: the file the settings name (a relative ZUXA_DB from the working folder); a
// zuxa.db in the working folder; zuxa.db in the standard folder when it is there; a zuxa.db in
// the home folder (a menu start of an earlier version left it there); else zuxa.db in the
// standard folder, which need not exist yet. Creates nothing. Throws std::runtime_error when
// the standard folder is needed and no home folder is known.
DatabaseLocation find_database(const Settings& settings, const DatabaseSearch& search);

// The same for this process: its environment (with the account's home folder), settings file
// and working directory.
DatabaseLocation find_process_database();

}  // namespace zuxa
