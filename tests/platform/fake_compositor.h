#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

struct wl_display;

namespace zuxa::test {

// A Wayland compositor of the test's own, on a socket in `runtime_dir`, that offers a seat and
// nothing else: what a desktop looks like whose compositor keeps synthetic input to itself.
class FakeCompositor {
  public:
    explicit FakeCompositor(const std::filesystem::path& runtime_dir);
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    // What WAYLAND_DISPLAY names it by, within XDG_RUNTIME_DIR=runtime_dir.
    const std::string& socket_name() const { return name_; }

  private:
    wl_display* display_ = nullptr;
    std::string name_ = "zuxa-fake-wayland";
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

}  // namespace zuxa::test
