#pragma once

#include <filesystem>

#include "shell/file_logger.h"
#include "shell/settings.h"

namespace zuxa {

// Where the running program's log lies, with the home folder from the user's account when the
// environment does not name one (HOME unset under some service managers and cron).
LogLocation process_log_location();

// The process environment, with the home folder filled in the same way.
Settings::EnvLookup environment_with_home();

// The per-user folder of process_log_location(); empty when even the account has no home.
std::filesystem::path per_user_folder_or_none();

// Where utterances wait when the folder of `database` takes no file: the per-user folder, or
// ~/.zuxa, where earlier versions kept them, while it still holds some for a database of
// that name (so that they are found and saved).
std::filesystem::path journal_fallback_folder(const std::filesystem::path& database);

}  // namespace zuxa
