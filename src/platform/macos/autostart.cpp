#include "platform/autostart.h"

namespace zuxa::platform {
namespace {

// No login start on macOS yet: says so instead of pretending.
class UnavailableAutostart : public Autostart {
  public:
    std::string enable(const std::filesystem::path&, const std::filesystem::path&) override {
        return "starting at login is not available on macOS yet; add Zuxa under System "
               "Settings, General, Login Items";
    }
    std::string disable() override { return {}; }
    bool enabled() const override { return false; }
    std::string location() const override { return "System Settings, General, Login Items"; }
};

}  // namespace

std::unique_ptr<Autostart> create_autostart() {
    return std::make_unique<UnavailableAutostart>();
}

}  // namespace zuxa::platform
