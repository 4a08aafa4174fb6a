#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace zuxa::platform {

// An XDG autostart entry, `<dir>/io.github.zuxa.Zuxa.desktop`, which the desktop session starts
// at login. `dir` is normally `$XDG_CONFIG_HOME/autostart` (see default_dir).
class XdgAutostart : public Autostart {
  public:
    explicit XdgAutostart(std::filesystem::path dir);

    std::string enable(const std::filesystem::path& executable,
                       const std::filesystem::path& working_dir) override;
    std::string disable() override;
    bool enabled() const override;
    std::string location() const override { return entry_.string(); }

    // `$XDG_CONFIG_HOME/autostart`, or `$HOME/.config/autostart` when that is unset or not
    // absolute; empty when neither tells.
    using Env = std::function<std::optional<std::string>(const char*)>;
    static std::filesystem::path default_dir(const Env& env);

    // The entry's text (without Path= for an empty `working_dir`), or nothing when a path
    // cannot be written into one (not UTF-8, or a control character such as a line break).
    static std::optional<std::string> entry_text(const std::filesystem::path& executable,
                                                 const std::filesystem::path& working_dir);

  private:
    std::filesystem::path entry_;
};

}  // namespace zuxa::platform
