// OsKeychain on Windows: the Credential Manager straight through the platform's credential
// store, which answers at once (no time-out needed) and deletes or says why not.
#include "app/os_keychain.h"

#include <utility>

#include "platform/credential_store.h"

namespace zuxa {
namespace {

KeychainResult from(platform::CredentialResult answer) {
    KeychainResult result;
    switch (answer.outcome) {
        case platform::CredentialResult::Outcome::ok:
            result.outcome = KeychainResult::Outcome::ok;
            break;
        case platform::CredentialResult::Outcome::not_found:
            result.outcome = KeychainResult::Outcome::not_found;
            break;
        case platform::CredentialResult::Outcome::failed:
            result.outcome = KeychainResult::Outcome::failed;
            break;
    }
    result.secret = std::move(answer.secret);
    result.message = std::move(answer.message);
    return result;
}

}  // namespace

KeychainResult OsKeychain::read_key(const std::string& entry) {
    return from(platform::create_credential_store()->read(KEYCHAIN_SERVICE, entry));
}

KeychainResult OsKeychain::write_key(const std::string& entry, const std::string& secret) {
    return from(platform::create_credential_store()->write(KEYCHAIN_SERVICE, entry, secret));
}

KeychainResult OsKeychain::delete_key(const std::string& entry) {
    return from(platform::create_credential_store()->remove(KEYCHAIN_SERVICE, entry));
}

}  // namespace zuxa
