#pragma once

#include <filesystem>
#include <string>

#include "platform/autostart.h"

namespace zuxa::platform {

// The value "Zuxa" under the current user's
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, which Windows runs at login.
class RunKeyAutostart : public Autostart {
  public:
    std::string enable(const std::filesystem::path& executable,
                       const std::filesystem::path& working_dir) override;
    std::string disable() override;
    bool enabled() const override;
    std::string location() const override;

    // The command line stored in the value: the program, then (for a folder that is not empty)
    // --working-directory and the folder, each quoted for the C runtime's argument parsing.
    static std::wstring command_line(const std::filesystem::path& executable,
                                     const std::filesystem::path& working_dir);
};

}  // namespace zuxa::platform
