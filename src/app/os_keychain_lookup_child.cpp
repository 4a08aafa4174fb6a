// Start-up's keychain question from a child process: QtKeychain's Secret Service back end maps
// libsecret with gio, gobject and gcrypt, which would stay in the window process all day.
#include "app/keychain_child.h"
#include "app/os_keychain_lookup.h"
#include "platform/executable_path.h"

namespace zuxa {

KeychainLookup start_os_keychain_lookup(KeychainLookup::Wanted wanted) {
    return KeychainLookup::start(std::function<KeychainKeys()>([wanted] {
        return read_keys_in_child(platform::current_executable_path(), wanted,
                                  KEYCHAIN_CALL_TIMEOUT, KEYCHAIN_START_TIMEOUT);
    }));
}

}  // namespace zuxa
