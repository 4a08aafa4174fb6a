#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/app_snapshot.h"

namespace zuxa::platform {

// The names of the applications open right now, by operating system ("windows", "linux",
// "darwin"; any other system gives an empty snapshot). Never fails: a failure is printed to the
// console and gives an empty list.
class AppTracker : public AppSnapshot {
  public:
    enum class LinuxSource {
        native_first,  // ask the display server; the commands only when it cannot be reached
        commands,      // always the xdotool and wmctrl commands
    };

    // Checks for the helper tools of `os_type` and prints a warning when they are missing and
    // nothing else can list the windows.
    explicit AppTracker(std::string os_type = current_os_type_name(),
                        LinuxSource linux_source = LinuxSource::native_first);

    std::vector<std::string> get_all_open_applications() override;

    // The variants; each returns its names sorted by character codes without duplicates.
    std::vector<std::string> _get_windows_apps();
    std::vector<std::string> _get_linux_apps();
    std::vector<std::string> _get_macos_apps();
    // The Windows fallback when the window functions are missing: every process but the
    // system ones.
    std::vector<std::string> _get_windows_apps_via_processes();
    // The two Linux paths: the commands, and the display server directly (nullopt: no display).
    std::vector<std::string> _get_linux_apps_via_commands();
    std::optional<std::vector<std::string>> _get_linux_apps_native();

    static std::string current_os_type_name();

    std::string os_type;
    LinuxSource linux_source;

    // Process names that the Windows process-list fallback leaves out (compared in lower case).
    static const std::vector<std::string> WINDOWS_SYSTEM_PROCESSES;
    // The Linux last-resort rule: these names, or names containing one of the fragments.
    static const std::vector<std::string> LINUX_COMMON_APPS;
    static const std::vector<std::string> LINUX_COMMON_FRAGMENTS;
    // macOS processes left out of the process listing (compared exactly).
    static const std::vector<std::string> MACOS_HIDDEN_PROCESSES;

  private:
    void _check_tools();
    std::vector<std::string> _linux_common_names_fallback();
};

}  // namespace zuxa::platform
