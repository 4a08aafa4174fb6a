#pragma once

#include <memory>
#include <string>

namespace zuxa::platform {

// The answer of one credential store operation. `message` says why it failed; it never holds
// a secret.
struct CredentialResult {
    enum class Outcome { ok, not_found, failed };
    Outcome outcome = Outcome::failed;
    std::string secret;  // a read's value when ok
    std::string message;

    bool ok() const { return outcome == Outcome::ok; }
};

// The system's own store of secrets, where the program talks to it without a keychain library:
// the Credential Manager on Windows. An entry is named by a service and a key, both UTF-8.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    virtual CredentialResult read(const std::string& service, const std::string& key) = 0;
    virtual CredentialResult write(const std::string& service, const std::string& key,
                                   const std::string& secret) = 0;
    // Removing an entry that does not exist is ok.
    virtual CredentialResult remove(const std::string& service, const std::string& key) = 0;
};

// Windows only: on Linux and macOS the app reaches the keychain through QtKeychain.
std::unique_ptr<CredentialStore> create_credential_store();

}  // namespace zuxa::platform
