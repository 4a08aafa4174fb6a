/*
 * Waits for a Wayland compositor with a deadline instead of blocking for good. A round trip sends
 * a sync request, then handles batches of events until the callback sets a flag on the waiter's
 * stack, the deadline passes or the connection fails. typing_roundtrip turns the last two into
 * exceptions, while WaylandConnection reduces them to false. That class owns its display and keeps
 * a list of globals, which changes as round trips dispatch registry events.
 */
#include "platform/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/input_synthesizer.h"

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

// Destroys the callback itself, which is why roundtrip_by destroys it only while the flag is still
// false.
void handle_sync_done(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener SYNC_LISTENER = {handle_sync_done};

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of timing out early at 0. A passed
    // deadline gives 0, since poll waits without limit on a negative timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Reads and handles one batch of events; false when the deadline passed first (`*broken`
// false) or the connection broke (`*broken` true).
bool dispatch_once(wl_display* display, Clock::time_point deadline, bool* broken) {
    *broken = true;
    // A read can be prepared only while the queue is empty, so events already queued are handled
    // first. Once it is prepared, each way out must read or cancel.
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return false;
    }
    // A full socket is flushed as far as it goes; the rest follows on the next pass.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    int ready = 0;
    do {
        // A signal can interrupt poll; the time left is worked out afresh, so retries do not push
        // the deadline back.
        ready = ::poll(&fd, 1, milliseconds_until(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        wl_display_cancel_read(display);
        *broken = ready < 0;
        return false;
    }
    if (wl_display_read_events(display) < 0) return false;
    return wl_display_dispatch_pending(display) >= 0;
}

}  // namespace

Roundtrip roundtrip_by(wl_display* display, Clock::time_point deadline) {
    if (wl_display_get_error(display) != 0) return Roundtrip::broken;
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    if (!callback) return Roundtrip::broken;
    wl_callback_add_listener(callback, &SYNC_LISTENER, &done);
    while (!done) {
        bool broken = false;
        if (!dispatch_once(display, deadline, &broken)) {
            // Its answer may still come; it must find no listener pointing at `done`.
            if (!done) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(callback));
            return broken ? Roundtrip::broken : Roundtrip::timed_out;
        }
    }
    return Roundtrip::answered;
}

void typing_roundtrip(wl_display* display, const std::string& who, const std::string& what,
                      const std::string& broken) {
    switch (roundtrip_by(display, Clock::now() + TYPING_TIMEOUT)) {
        case Roundtrip::answered:
            return;
        case Roundtrip::timed_out:
            throw InputError(who + " did not answer within " +
                             std::to_string(TYPING_TIMEOUT.count()) + " s while " + what +
                             "; it may be hung or stopped");
        case Roundtrip::broken:
            break;
    }
    // Callers that know what a dropped connection means pass their own text, which replaces the
    // general message entirely.
    throw InputError(broken.empty() ? who + " dropped the connection while " + what : broken);
}

std::unique_ptr<WaylandConnection> WaylandConnection::connect() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    // The unique_ptr already owns the display, so its destructor disconnects it on this early
    // return.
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
    // A copy, so it stays valid when later registry events change globals_.
    return *it;
}

void WaylandConnection::_on_global(std::uint32_t name, const char* interface,
                                   std::uint32_t version) {
    globals_.push_back({name, interface, version});
}

void WaylandConnection::_on_global_remove(std::uint32_t name) {
    // A removal carries just the global's numeric name, so entries are matched by that and not by
    // interface.
    std::erase_if(globals_, [&](const Global& g) { return g.name == name; });
}

bool WaylandConnection::roundtrip(Clock::time_point deadline) {
    return roundtrip_by(display_, deadline) == Roundtrip::answered;
}

}  // namespace zuxa::platform
