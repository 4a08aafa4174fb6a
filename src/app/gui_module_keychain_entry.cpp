// The window module's keychain entry point, where the keychain has no module of its own
// (Windows: the Credential Manager is cheap). Elsewhere the window module leaves the keychain's
// libraries out: a child process loads the keychain module instead.
#include <chrono>

#include "app/gui_module_entry.h"
#include "app/keychain_with_application.h"
#include "platform/module_export.h"

extern "C" ZUXA_MODULE_EXPORT zuxa::Keychain* zuxa_gui_keychain(long long timeout_ms) {
    return new zuxa::KeychainWithApplication(std::chrono::milliseconds(timeout_ms));
}
