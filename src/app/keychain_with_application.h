#pragma once

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <string>

#include "app/os_keychain.h"

namespace zuxa {

// The system keychain for a process without a window: QtKeychain needs an application object,
// made here when there is none and living exactly as long as the keychain.
class KeychainWithApplication : public Keychain {
  public:
    explicit KeychainWithApplication(std::chrono::milliseconds timeout);

    KeychainResult read_key(const std::string& entry) override;
    KeychainResult write_key(const std::string& entry, const std::string& secret) override;
    KeychainResult delete_key(const std::string& entry) override;

  private:
    static inline int argc_ = 1;
    static inline char name_[] = "zuxa";
    static inline char* argv_[] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
    OsKeychain keychain_;
};

}  // namespace zuxa
