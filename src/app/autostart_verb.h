#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/command_line.h"
#include "platform/autostart.h"

namespace zuxa {

// `zuxa autostart on|off|status`: starting the program at login, in the current working
// directory (where its database lives).
struct AutostartVerbDeps {
    std::function<std::unique_ptr<platform::Autostart>()> create_autostart =
        platform::create_autostart;
    std::function<std::filesystem::path()> executable;   // the running program
    std::function<std::filesystem::path()> working_dir;  // where the login start runs it
};

CommandLineVerb autostart_verb(AutostartVerbDeps deps = {});

}  // namespace zuxa
