#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/command_line.h"
#include "platform/autostart.h"

namespace zuxa {

// `zuxa autostart on|off|status`: starting the program at login.
struct AutostartVerbDeps {
    std::function<std::unique_ptr<platform::Autostart>()> create_autostart =
        platform::create_autostart;
    std::function<std::filesystem::path()> executable;  // the running program
    // The folder the login start runs it in; empty for none. By default the working directory
    // while the database in use is its zuxa.db (an earlier version's), so that it stays in use.
    std::function<std::filesystem::path()> working_dir;
};

CommandLineVerb autostart_verb(AutostartVerbDeps deps = {});

}  // namespace zuxa
