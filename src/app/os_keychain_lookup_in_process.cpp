// Start-up's keychain question in process: the Credential Manager answers at once and brings
// no libraries worth keeping out.
#include <memory>

#include "app/os_keychain.h"
#include "app/os_keychain_lookup.h"

namespace zuxa {

KeychainLookup start_os_keychain_lookup(KeychainLookup::Wanted wanted) {
    return KeychainLookup::start(std::make_shared<OsKeychain>(KEYCHAIN_CALL_TIMEOUT), wanted);
}

}  // namespace zuxa
