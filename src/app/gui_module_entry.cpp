// The window module's exported entry points (see gui_module_entry.h).
#include "app/gui_module_entry.h"

#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "app/os_keychain.h"
#include "app/start_app_gui.h"
#include "platform/module_export.h"

namespace zuxa {
namespace {

// QtKeychain needs an application object; it lives exactly as long as the keychain.
class KeychainWithApplication : public Keychain {
  public:
    explicit KeychainWithApplication(std::chrono::milliseconds timeout) : keychain_(timeout) {
        if (QCoreApplication::instance() == nullptr) {
            application_ = std::make_unique<QCoreApplication>(argc_, argv_);
        }
    }
    KeychainResult read_key(const std::string& entry) override { return keychain_.read_key(entry); }
    KeychainResult write_key(const std::string& entry, const std::string& secret) override {
        return keychain_.write_key(entry, secret);
    }
    KeychainResult delete_key(const std::string& entry) override {
        return keychain_.delete_key(entry);
    }

  private:
    static inline int argc_ = 1;
    static inline char name_[] = "zuxa";
    static inline char* argv_[] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
    OsKeychain keychain_;
};

}  // namespace
}  // namespace zuxa

extern "C" ZUXA_MODULE_EXPORT int zuxa_gui_main() {
    return zuxa::start_app_gui();
}

extern "C" ZUXA_MODULE_EXPORT zuxa::Keychain* zuxa_gui_keychain(long long timeout_ms) {
    return new zuxa::KeychainWithApplication(std::chrono::milliseconds(timeout_ms));
}
