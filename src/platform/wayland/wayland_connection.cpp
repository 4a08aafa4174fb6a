#include "platform/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace zuxa::platform {

namespace {

void handle_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                   std::uint32_t version) {
    static_cast<WaylandConnection*>(data)->_on_global(name, interface, version);
}

void handle_global_remove(void* data, wl_registry*, std::uint32_t name) {
    static_cast<WaylandConnection*>(data)->_on_global_remove(name);
}

const wl_registry_listener REGISTRY_LISTENER = {handle_global, handle_global_remove};

void handle_sync_done(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener SYNC_LISTENER = {handle_sync_done};

int milliseconds_until(WaylandConnection::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - WaylandConnection::Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::connect() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    if (!connection->registry_) return nullptr;
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {
    registry_ = wl_display_get_registry(display_);
    if (registry_) wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
}

WaylandConnection::~WaylandConnection() {
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

std::optional<WaylandConnection::Global> WaylandConnection::find(
    const std::string& interface) const {
    const auto it = std::find_if(globals_.begin(), globals_.end(),
                                 [&](const Global& g) { return g.interface == interface; });
    if (it == globals_.end()) return std::nullopt;
    return *it;
}

void WaylandConnection::_on_global(std::uint32_t name, const char* interface,
                                   std::uint32_t version) {
    globals_.push_back({name, interface, version});
}

void WaylandConnection::_on_global_remove(std::uint32_t name) {
    std::erase_if(globals_, [&](const Global& g) { return g.name == name; });
}

bool WaylandConnection::roundtrip(Clock::time_point deadline) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    if (!callback) return false;
    wl_callback_add_listener(callback, &SYNC_LISTENER, &done);
    while (!done) {
        if (!_dispatch_once(deadline)) {
            // Its answer may still come; it must find no listener pointing at `done`.
            if (!done) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(callback));
            return false;
        }
    }
    return true;
}

bool WaylandConnection::_dispatch_once(Clock::time_point deadline) {
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    // A full socket is flushed as far as it goes; the rest follows on the next pass.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, milliseconds_until(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        wl_display_cancel_read(display_);
        return false;
    }
    if (wl_display_read_events(display_) < 0) return false;
    return wl_display_dispatch_pending(display_) >= 0;
}

}  // namespace zuxa::platform
