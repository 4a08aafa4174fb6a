#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/keychain.h"

namespace zuxa {

// The window and everything behind it (Qt, the services' clients, the keychain) live in a
// shared module of their own, so that the command-line verbs start without loading any of it.
// The module lies beside the executable in a build and in the library folder when installed.
inline constexpr const char* GUI_MODULE_STEM = "zuxa_gui";

// Where the module called `stem` is: beside `executable`, else in the installed library
// folder; empty when neither holds it. The service vendors' modules lie beside this one.
std::filesystem::path find_module(const std::filesystem::path& executable, const std::string& stem);
std::filesystem::path find_gui_module(const std::filesystem::path& executable);

// Starts the window from the module: the program's exit status. A module that cannot be loaded
// is reported on standard error ("Zuxa cannot start: ...") and, where the program has no
// console, in a message box; it gives 1.
int run_gui_from_module();

// The system keychain from its module (zuxa_keychain beside the window module; on Windows the
// window module itself), with its own application object (the keychain library needs one) for
// as long as the keychain lives. Throws std::runtime_error when the module cannot be loaded.
std::shared_ptr<Keychain> keychain_from_module(std::chrono::milliseconds timeout);

}  // namespace zuxa
