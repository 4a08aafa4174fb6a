// The window module's exported entry points (see gui_module_entry.h).
#include "app/gui_module_entry.h"

#include <chrono>

#include "app/keychain_with_application.h"
#include "app/start_app_gui.h"
#include "platform/module_export.h"

extern "C" ZUXA_MODULE_EXPORT int zuxa_gui_main() {
    return zuxa::start_app_gui();
}

extern "C" ZUXA_MODULE_EXPORT zuxa::Keychain* zuxa_gui_keychain(long long timeout_ms) {
    return new zuxa::KeychainWithApplication(std::chrono::milliseconds(timeout_ms));
}
