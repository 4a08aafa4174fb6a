#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zuxa::platform {

// Where a portal's restore token is kept between starts. The token is a standing grant to send
// input to the desktop, so it is kept like a credential: a file only its owner may read (0600)
// in a folder only its owner may enter, replaced whole, never shown or logged.
class RestoreTokenFile {
  public:
    // The file of `name` in the program's per-user state folder: $XDG_STATE_HOME/zuxa (when
    // absolute), else ~/.local/state/zuxa; nullopt without either.
    static std::optional<std::filesystem::path> in_state_folder(const std::string& name);

    // An empty path keeps nothing.
    explicit RestoreTokenFile(std::filesystem::path path);

    // The token kept; empty when there is none or the file is not one this program wrote.
    std::string load() const;
    // Keeps `token` in place of the last; an empty one removes it. False, with the reason in
    // `problem`, when it could not be written.
    bool save(const std::string& token, std::string& problem) const;

  private:
    std::filesystem::path path_;
};

}  // namespace zuxa::platform
