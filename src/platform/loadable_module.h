#pragma once

#include <filesystem>
#include <string>

namespace zuxa::platform {

// The file name a shared module called `stem` has on this system (libzuxa_gui.so,
// zuxa_gui.dll).
std::string module_file_name(const std::string& stem);

// Loads the shared module `file` (it stays loaded for the rest of the process) and returns
// the address of its exported function `name`; nullptr and the reason in `*error` when either
// cannot be had. `shared_symbols`: the module's own symbols serve the modules loaded after it.
void* load_module_function(const std::filesystem::path& file, const char* name, std::string* error,
                           bool shared_symbols = false);

}  // namespace zuxa::platform
