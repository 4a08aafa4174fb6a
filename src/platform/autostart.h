#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zuxa::platform {

// Starting the program when the user logs in: an XDG autostart entry on Linux desktops, the
// current user's Run key on Windows.
class Autostart {
  public:
    virtual ~Autostart() = default;

    // Makes the login start run `executable`, in `working_dir` when that is not empty (a
    // folder whose zuxa.db an earlier version kept); empty: wherever the session starts
    // programs. Returns what went wrong, or an empty text.
    virtual std::string enable(const std::filesystem::path& executable,
                               const std::filesystem::path& working_dir) = 0;
    // Removes the login start; nothing to remove is no failure.
    virtual std::string disable() = 0;
    virtual bool enabled() const = 0;
    // Where the entry lives, for the user: a file path or a registry key.
    virtual std::string location() const = 0;
};

// The login start of the current user on this system.
std::unique_ptr<Autostart> create_autostart();

// The name under which the program registers itself with the desktop.
inline constexpr const char* APP_ID = "io.github.zuxa.Zuxa";

}  // namespace zuxa::platform
