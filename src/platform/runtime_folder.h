#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zuxa::platform {

// The user's own folder for what a running program shares with its later starts (the
// single-instance lock and socket). Every start of the same user gets the same folder, whatever
// its environment says (XDG_RUNTIME_DIR, TMPDIR, HOME). POSIX: /run/user/<uid> when it is a
// folder of the user's that nobody else may enter, else /tmp/zuxa-<uid>, made so (mode 0700)
// when missing. Windows: the user's profile folder. nullopt, with the reason in `problem`, when
// there is none that is safe to use.
std::optional<std::filesystem::path> user_runtime_folder(std::string& problem);

}  // namespace zuxa::platform
