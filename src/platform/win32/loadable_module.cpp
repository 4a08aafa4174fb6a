/*
 * Loads a DLL and looks up one function in it by name; failures return null and fill `error` when
 * the caller gave one.
 */
#include "platform/loadable_module.h"

#include <windows.h>

namespace zuxa::platform {

std::string module_file_name(const std::string& stem) {
    return stem + ".dll";
}

// Windows resolves each DLL's imports itself: `shared_symbols` has no part to play.
void* load_module_function(const std::filesystem::path& file, const char* name, std::string* error,
                           bool /*shared_symbols*/) {
    // The module is not freed after the lookup, because the returned pointer is valid only while
    // the DLL stays loaded.
    HMODULE module = LoadLibraryW(file.c_str());
    if (!module) {
        if (error)
            *error =
                "cannot load " + file.string() + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    void* function = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (!function && error) *error = std::string(name) + " not found in " + file.string();
    return function;
}

}  // namespace zuxa::platform
