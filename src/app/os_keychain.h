#pragma once

#include <chrono>

#include "shell/keychain.h"

namespace zuxa {

// The system keychain. Never falls back to a plain-text store.
// On Linux and macOS through QtKeychain (os_keychain.cpp): the Secret Service (GNOME Keyring,
// KWallet), the Keychain. Needs a QCoreApplication there; each call runs its own event loop on
// the calling thread and gives up after `timeout` (a job that answers later cleans up after
// itself). A delete that leaves the entry in the Secret Service (in a locked collection) fails.
// On Windows the Credential Manager, through the platform's credential store
// (os_keychain_credential_store.cpp), where QtKeychain's target names are kept.
class OsKeychain : public Keychain {
  public:
    explicit OsKeychain(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    KeychainResult read_key(const std::string& entry) override;
    KeychainResult write_key(const std::string& entry, const std::string& secret) override;
    KeychainResult delete_key(const std::string& entry) override;

  private:
    std::chrono::milliseconds timeout_;
};

}  // namespace zuxa
