/*
 * Forwards each call to keychain_ unchanged and adds only the application object. Members are
 * destroyed in reverse order of declaration, so application_ must stay declared before keychain_
 * to outlive it.
 */
#include "app/keychain_with_application.h"

namespace zuxa {

KeychainWithApplication::KeychainWithApplication(std::chrono::milliseconds timeout)
    : keychain_(timeout) {
    // A process may hold only one QCoreApplication, so an existing one is used and not owned.
    if (QCoreApplication::instance() == nullptr) {
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
}

KeychainResult KeychainWithApplication::read_key(const std::string& entry) {
    return keychain_.read_key(entry);
}

KeychainResult KeychainWithApplication::write_key(const std::string& entry,
                                                  const std::string& secret) {
    return keychain_.write_key(entry, secret);
}

KeychainResult KeychainWithApplication::delete_key(const std::string& entry) {
    return keychain_.delete_key(entry);
}

}  // namespace zuxa
