#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/wayland/session_bus.h"

struct DBusConnection;
struct DBusMessage;
struct DBusMessageIter;

namespace zuxa::platform {

// A value of a portal's options or results that this program reads or sends.
using PortalValue = std::variant<std::uint32_t, std::string>;
using PortalOptions = std::map<std::string, PortalValue>;
using PortalResults = std::map<std::string, PortalValue>;

// What a portal request answered: 0 granted, 1 the user cancelled, 2 any other end.
struct PortalResponse {
    std::uint32_t response = 2;
    PortalResults results;
};

// One session of a session-based desktop portal interface (org.freedesktop.portal.<X> with
// CreateSession) on a private connection of its own to the session bus: the portal ends the
// session with its caller's connection. Requests are answered by a Response signal on a
// Request object whose path the handle token fixes beforehand, so the match is in place before
// the call. Errors are InputError saying what failed. One thread at a time, but for interrupt().
class PortalSession {
  public:
    static constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
    static constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

    // Connects to `bus_address`; `interface` is the portal's interface, `what` how errors name
    // it ("the remote-desktop portal").
    PortalSession(const std::string& bus_address, std::string interface, std::string what);
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // A `u` property of the interface (its "version", "AvailableDeviceTypes"), answered within
    // `limit`.
    std::uint32_t uint_property(const char* name, std::chrono::milliseconds limit);
    // CreateSession; the session's handle is kept and watched for Closed from then on.
    void create(std::chrono::milliseconds limit);
    // Calls `method(session_handle, <args>, options)` with a handle token added to `options`,
    // and waits up to `limit` for its Response; `args` appends what stands between the session
    // handle and the options.
    PortalResponse request(const char* method, PortalOptions options,
                           std::chrono::milliseconds limit,
                           const std::function<void(DBusMessageIter*)>& args = {});
    // Calls `method(session_handle, {}, <args>)` and waits for its reply.
    void notify(const char* method, const std::function<void(DBusMessageIter*)>& args);

    // Why the session cannot be used any more: empty while it can. Reads what arrived.
    std::string ended();
    // Whether it ended because the portal left the bus (rather than closing the session).
    bool left() const { return left_; }
    // From any thread: a request waiting for its answer (a dialog) gives up now with InputError,
    // and so does every later one. The program is quitting.
    void interrupt();

  private:
    // Sends `call` (taking it over) and waits for the reply; `property`: a property's Get.
    DBusMessage* _call(DBusMessage* call, const char* what, bool property = false,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Sends `call` (taking it over), whose handle token is `token`, and waits for its Response.
    PortalResponse _await(DBusMessage* call, const std::string& token, const char* what,
                          std::chrono::milliseconds limit);
    void _handle(DBusMessage* message);
    void _drain();
    // Waits up to `limit` for something to read, or for interrupt(); false when interrupted.
    bool _wait_readable(std::chrono::milliseconds limit);
    std::string _next_token();

    DBusConnection* bus_ = nullptr;
    std::string interface_;
    std::string what_;
    std::string sender_;  // our unique name as request paths spell it
    std::string session_;
    std::string ended_;
    bool left_ = false;
    unsigned tokens_ = 0;
    int wake_ = -1;  // an eventfd: interrupt() wakes a wait with it
    std::atomic<bool> interrupted_{false};
    // The Response being waited for, and what it said.
    std::string awaited_;
    bool answered_ = false;
    PortalResponse answer_;
};

}  // namespace zuxa::platform
