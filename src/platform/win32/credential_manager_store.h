#pragma once

#include <string>

#include "platform/credential_store.h"

namespace zuxa::platform {

// Generic credentials of the current user in the Windows Credential Manager, kept on this
// machine (not roamed with the profile). The blob holds the secret's UTF-8 bytes, and the
// target name is "key@service", both as QtKeychain (0.17 on) keeps them, so that entries
// stored by either are found by the other.
class CredentialManagerStore : public CredentialStore {
  public:
    CredentialResult read(const std::string& service, const std::string& key) override;
    CredentialResult write(const std::string& service, const std::string& key,
                           const std::string& secret) override;
    CredentialResult remove(const std::string& service, const std::string& key) override;

    // The credential's target name for `key` of `service`.
    static std::u16string target_name(const std::string& service, const std::string& key);
};

}  // namespace zuxa::platform
