#pragma once

#include <chrono>

#include "shell/keychain.h"

namespace zuxa {

// The system keychain through QtKeychain: the Secret Service on Linux (GNOME Keyring, KWallet),
// the Credential Manager on Windows, the Keychain on macOS. Never falls back to a plain-text
// store. Needs a QCoreApplication; each call runs its own event loop on the calling thread and
// gives up after `timeout` (a job that answers later cleans up after itself). A delete that
// leaves the entry in the Secret Service (in a locked collection) fails.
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
