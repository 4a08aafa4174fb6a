// The keychain module's one entry point, KEYCHAIN_MODULE_SYMBOL of gui_module_entry.h: the
// system keychain without the window's libraries, for the verbs and the child that reads
// start-up's keys.
#include <chrono>

#include "app/keychain_with_application.h"
#include "platform/module_export.h"

extern "C" ZUXA_MODULE_EXPORT zuxa::Keychain* zuxa_keychain(long long timeout_ms) {
    return new zuxa::KeychainWithApplication(std::chrono::milliseconds(timeout_ms));
}
