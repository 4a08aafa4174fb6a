/*
 * Finds a shared module on disk, looks up one exported function by name and calls it through a
 * cast pointer. Both entry calls go through module_function, which turns a missing file or a null
 * function into std::runtime_error. run_gui_from_module ends that error as a message and exit
 * status 1, while keychain_from_module lets it pass to its caller.
 */
#include "app/gui_module.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/gui_module_entry.h"
#include "platform/executable_path.h"
#include "platform/loadable_module.h"
#include "platform/start_failure_notice.h"

namespace zuxa {
namespace {

void* module_function(const std::string& stem, const char* name) {
    const bool window = stem == GUI_MODULE_STEM;
    const std::string what = window ? "the window module " : "the keychain module ";
    const auto module = find_module(platform::current_executable_path(), stem);
    // An unknown executable path ends here too, since find_module answers it with an empty path.
    if (module.empty())
        throw std::runtime_error(what + platform::module_file_name(stem) + " is missing");
    std::string error;
    // The window module's symbols serve the service modules it loads in turn (they share its
    // file log).
    void* function = platform::load_module_function(module, name, &error, window);
    if (!function) throw std::runtime_error(what + "cannot be loaded: " + error);
    return function;
}

void* gui_function(const char* name) {
    return module_function(GUI_MODULE_STEM, name);
}

}  // namespace

std::filesystem::path find_gui_module(const std::filesystem::path& executable) {
    return find_module(executable, GUI_MODULE_STEM);
}

std::filesystem::path find_module(const std::filesystem::path& executable,
                                  const std::string& stem) {
    if (executable.empty()) return {};
    const std::string file = platform::module_file_name(stem);
    std::error_code error;
    for (const auto& folder :
         {executable.parent_path(), executable.parent_path() / ZUXA_INSTALLED_MODULES}) {
        const auto candidate = (folder / file).lexically_normal();
        // The error_code overload keeps exists() from throwing: a folder that cannot be examined
        // counts as not holding the module, and the search goes on to the next one.
        if (std::filesystem::exists(candidate, error)) return candidate;
    }
    return {};
}

int run_gui_from_module() {
    try {
        // Nothing checks the cast: GuiMainFunction has to match the exported function's real
        // signature, so the two change together.
        auto start = reinterpret_cast<GuiMainFunction>(gui_function(GUI_MAIN_SYMBOL));
        return start();
    } catch (const std::exception& error) {
        const std::string message = std::string("Zuxa cannot start: ") + error.what();
        std::cerr << message << std::endl;
        platform::show_start_failure(message);
        return 1;
    }
}

std::shared_ptr<Keychain> keychain_from_module(std::chrono::milliseconds timeout) {
    // ZUXA_KEYCHAIN_MODULE: the keychain module where the keychain's libraries are heavy, else
    // the window module.
    const bool own_module = std::string(ZUXA_KEYCHAIN_MODULE) != GUI_MODULE_STEM;
    auto create = reinterpret_cast<GuiKeychainFunction>(module_function(
        ZUXA_KEYCHAIN_MODULE, own_module ? KEYCHAIN_MODULE_SYMBOL : GUI_KEYCHAIN_SYMBOL));
    // The shared_ptr takes over the object the module made with new. Its code lies in the module,
    // which must therefore stay loaded while any copy lives.
    return std::shared_ptr<Keychain>(create(static_cast<long long>(timeout.count())));
}

}  // namespace zuxa
