#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuxa::platform {

enum class Roundtrip { answered, timed_out, broken };

// Sends what is pending on `display` and handles its events until the compositor has answered
// all of it, or the deadline passed, or the connection broke. The one wait on a compositor that
// every Wayland path uses: a hung or stopped compositor must not hold its caller.
Roundtrip roundtrip_by(wl_display* display, std::chrono::steady_clock::time_point deadline);

// How long typing waits for the compositor to handle what it was sent.
constexpr std::chrono::seconds TYPING_TIMEOUT{2};

// roundtrip_by with TYPING_TIMEOUT for the typing paths; throws InputError saying which
// compositor (`who`) did not answer while doing `what`, or that it dropped the connection
// (`broken` where that has a meaning of its own).
void typing_roundtrip(wl_display* display, const std::string& who, const std::string& what,
                      const std::string& broken = "");

// A short-lived connection to the compositor for one question (the window list, the
// selection), with the globals it offers. Every wait on it has a deadline: a compositor that
// hangs must not hold the caller.
class WaylandConnection {
  public:
    using Clock = std::chrono::steady_clock;

    struct Global {
        std::uint32_t name;
        std::string interface;
        std::uint32_t version;
    };

    // Null when no compositor listens at WAYLAND_DISPLAY (or the default socket). Its globals
    // are known after the first roundtrip.
    static std::unique_ptr<WaylandConnection> connect();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    wl_registry* registry() const { return registry_; }
    // The first global of that interface, if offered.
    std::optional<Global> find(const std::string& interface) const;

    // Sends what is pending and handles events until the compositor has answered all of it;
    // false when the deadline passed first or the connection broke.
    bool roundtrip(Clock::time_point deadline);

    // Registry events land here; public for the C listener.
    void _on_global(std::uint32_t name, const char* interface, std::uint32_t version);
    void _on_global_remove(std::uint32_t name);

  private:
    explicit WaylandConnection(wl_display* display);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::vector<Global> globals_;
};

}  // namespace zuxa::platform
