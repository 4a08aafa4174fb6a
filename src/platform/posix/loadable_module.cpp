/*
 * Opens a shared library and looks up one function in it; the library stays loaded, as the
 * returned address points into it.
 */
#include "platform/loadable_module.h"

#include <dlfcn.h>

namespace zuxa::platform {

std::string module_file_name(const std::string& stem) {
    return "lib" + stem + ".so";
}

void* load_module_function(const std::filesystem::path& file, const char* name, std::string* error,
                           bool shared_symbols) {
    // RTLD_NOW reports unresolved functions here instead of at a later call.
    void* module = dlopen(file.c_str(), RTLD_NOW | (shared_symbols ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!module) {
        if (error) *error = dlerror();
        return nullptr;
    }
    void* function = dlsym(module, name);
    if (!function && error) *error = std::string(name) + " not found in " + file.string();
    return function;
}

}  // namespace zuxa::platform
