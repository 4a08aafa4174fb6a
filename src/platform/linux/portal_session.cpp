/*
 * Talks to one desktop portal interface over a private D-Bus connection, turning asynchronous
 * portal requests into blocking calls that throw InputError on failure. A request subscribes to
 * its Response signal, sends the method call, then alternates between draining queued messages and
 * waiting for the socket until the answer, the deadline, an interrupt or the end of the session.
 * Incoming signals all pass through one handler, which records the answer or the reason the
 * session ended, and the waiting code reads that shared state. A session must be created before
 * session requests or notifications are sent; reading a property needs none.
 */
#include "platform/linux/portal_session.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

namespace {

const char* const REQUEST_INTERFACE = "org.freedesktop.portal.Request";
const char* const SESSION_INTERFACE = "org.freedesktop.portal.Session";
const char* const QUITTING = "the program is quitting";

// Owns one reference to a reply, so the message is released even when the code reading it throws.
struct MessageRef {
    DBusMessage* message;
    ~MessageRef() {
        if (message) dbus_message_unref(message);
    }
};

// Appends one a{sv} argument. Empty options still produce an empty array, because the argument
// itself is part of the method's signature. Containers must be closed innermost first: variant,
// then entry, then array.
void append_options(DBusMessageIter* args, const PortalOptions& options) {
    DBusMessageIter dict;
    dbus_message_iter_open_container(args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    for (const auto& [key, value] : options) {
        DBusMessageIter entry;
        DBusMessageIter variant;
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* name = key.c_str();
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
        if (const auto* number = std::get_if<std::uint32_t>(&value)) {
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
            // libdbus takes the address of a value of exactly the wire type, hence the local copy.
            const dbus_uint32_t u = *number;
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &u);
        } else {
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
            const char* s = std::get<std::string>(value).c_str();
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &s);
        }
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(args, &dict);
}

// The u, s and o values of an a{sv}; the rest is of no use here.
PortalResults read_results(DBusMessageIter* iter) {
    PortalResults results;
    // A missing or differently typed argument gives an empty map, so callers find out by looking
    // for the key they need.
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) return results;
    DBusMessageIter dict;
    dbus_message_iter_recurse(iter, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&dict, &entry);
        // The continue still runs the loop's next step, so a malformed entry is skipped without
        // losing those after it.
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        DBusMessageIter variant;
        dbus_message_iter_recurse(&entry, &variant);
        // An entry of another type leaves no key behind: to the caller it looks the same as one
        // that was never sent.
        const int type = dbus_message_iter_get_arg_type(&variant);
        if (type == DBUS_TYPE_UINT32) {
            dbus_uint32_t u = 0;
            dbus_message_iter_get_basic(&variant, &u);
            results[key] = static_cast<std::uint32_t>(u);
        } else if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&variant, &s);
            // The text belongs to the message, which is released after handling, so it is copied.
            // Object paths are stored as plain strings too, which lets create() accept a session
            // handle sent as either type.
            results[key] = std::string(s ? s : "");
        }
    }
    return results;
}

}  // namespace

// Either leaves a registered connection behind or throws. The destructor does not run after a
// throw here, so the failure path has to release the connection itself.
PortalSession::PortalSession(const std::string& bus_address, std::string interface,
                             std::string what)
    : interface_(std::move(interface)), what_(std::move(what)) {
    // Lets libdbus be used from several threads; it has to come before other libdbus work, and
    // repeated calls do no harm.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    bus_ = dbus_connection_open_private(bus_address.c_str(), &error);
    if (bus_ && !dbus_bus_register(bus_, &error)) {
        // A private connection must be closed explicitly before its last reference goes. The null
        // then sends both kinds of failure through the one throw below.
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
        bus_ = nullptr;
    }
    if (!bus_) {
        const std::string why = error.message ? error.message : "no answer";
        dbus_error_free(&error);
        throw InputError("cannot reach the session bus (" + why + ")");
    }
    // libdbus can end the whole process when the bus drops. With that off, the loss shows up as a
    // disconnected state that ended() reports.
    dbus_connection_set_exit_on_disconnect(bus_, FALSE);
    // Request paths spell the unique name without its colon, dots as underscores.
    for (const char* c = dbus_bus_get_unique_name(bus_) + 1; *c; ++c)
        sender_ += *c == '.' ? '_' : *c;
    // arg0 narrows the signal to the portal's own name, so other programs coming and going on the
    // bus do not wake this connection.
    const std::string gone = std::string("type='signal',sender='org.freedesktop.DBus',") +
                             "member='NameOwnerChanged',arg0='" + PORTAL_SERVICE + "'";
    dbus_bus_add_match(bus_, gone.c_str(), nullptr);
    // Non-blocking, so that the write in interrupt() can never stall its caller. A failure leaves
    // a negative descriptor, which the other methods check for.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Closes the portal session only if one was created and has not already ended. No interrupt() may
// still be running, since it uses the descriptor closed here.
PortalSession::~PortalSession() {
    if (!session_.empty() && ended_.empty()) {
        DBusMessage* close = dbus_message_new_method_call(PORTAL_SERVICE, session_.c_str(),
                                                          SESSION_INTERFACE, "Close");
        if (close) {
            dbus_connection_send(bus_, close, nullptr);
            // The send only queues the message; without the flush, closing the connection next
            // could discard it.
            dbus_connection_flush(bus_);
            dbus_message_unref(close);
        }
    }
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
    if (wake_ >= 0) ::close(wake_);
}

// Touches only the flag and the eventfd, not the bus connection. The flag is set before the write
// so that a wait woken by it finds the flag set. Nothing resets either one: every later call and
// wait gives up too.
void PortalSession::interrupt() {
    interrupted_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
}

// Waits for bus traffic or an interrupt and moves incoming bytes into libdbus's queue; handling
// them is left to _drain(). False means interrupted, disconnected or a failed poll. A timeout or a
// stray Unix signal returns true, and the caller works out the time left again.
bool PortalSession::_wait_readable(std::chrono::milliseconds limit) {
    if (interrupted_) return false;
    int socket = -1;
    if (!dbus_connection_get_socket(bus_, &socket) || wake_ < 0) {
        // No descriptor to watch beside the bus: libdbus waits alone.
        return dbus_connection_read_write(bus_, static_cast<int>(limit.count())) != 0;
    }
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(limit.count())) < 0 && errno != EINTR) return false;
    if (interrupted_) return false;
    // A zero timeout reads what is there without blocking; the result tells whether the connection
    // is still open.
    return dbus_connection_read_write(bus_, 0) != 0;
}

// The counter keeps tokens distinct within this object, so a late answer to an earlier request has
// a different path. In process 1234 the first one is "zuxa1234_1".
std::string PortalSession::_next_token() {
    return "zuxa" + std::to_string(::getpid()) + "_" + std::to_string(++tokens_);
}

// Sends a call and blocks for its reply, which the caller must release. It takes over the
// reference to `call` on every path, and a null `call` is reported as out of memory, so callers
// need not check their message. `what` completes the error text.
DBusMessage* PortalSession::_call(DBusMessage* call, const char* what, bool property,
                                  std::chrono::milliseconds limit) {
    if (!call) throw InputError(std::string("out of memory ") + what);
    if (interrupted_) {
        dbus_message_unref(call);
        throw InputError(what_ + " gave up " + what + ": " + QUITTING);
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        bus_, call, static_cast<int>(limit.count()), &error);
    dbus_message_unref(call);
    if (!reply) {
        // The texts belong to the error, so they are copied before it is freed.
        std::string why = error.message ? error.message : "no answer";
        const std::string name = error.name ? error.name : "";
        dbus_error_free(&error);
        // Signals that arrived during the blocking call are still queued; handling them first lets
        // a recorded end of the session replace the vaguer call error.
        _drain();
        // The bus answers at once whether the portal still has an owner, after telling us of
        // its leaving: one reason, whichever way the call failed.
        if (ended_.empty() && dbus_connection_get_is_connected(bus_) &&
            !dbus_bus_name_has_owner(bus_, PORTAL_SERVICE, nullptr)) {
            // An unknown service with no session yet means the portal was not there to begin with,
            // so ended_ stays empty and the message below says so. Any other failure with the name
            // unowned, such as a call cut off halfway, counts as the portal leaving.
            left_ = !(name == DBUS_ERROR_SERVICE_UNKNOWN && session_.empty());
            if (left_) ended_ = "the desktop portal left the session bus";
        }
        if (!ended_.empty()) {
            why = ended_;
        } else if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) {
            why = "the desktop portal is not on the session bus";
        } else if (name == DBUS_ERROR_UNKNOWN_INTERFACE || name == DBUS_ERROR_UNKNOWN_METHOD ||
                   (name == DBUS_ERROR_INVALID_ARGS && property)) {
            // A property of an interface the portal lacks is "invalid arguments" to GDBus.
            why = "the desktop portal has no " + interface_;
        }
        throw InputError(what_ + " failed " + what + ": " + why);
    }
    return reply;
}

// Reads a property straight from the method reply; no Request object or Response signal is
// involved, so _await() is not needed.
std::uint32_t PortalSession::uint_property(const char* name, std::chrono::milliseconds limit) {
    DBusMessage* get =
        dbus_message_new_method_call(PORTAL_SERVICE, PORTAL_PATH, DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = interface_.c_str();
    if (get) {
        dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                 DBUS_TYPE_INVALID);
    }
    MessageRef reply{_call(get, "answering", true, limit)};
    DBusMessageIter iter;
    DBusMessageIter variant;
    if (!dbus_message_iter_init(reply.message, &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
        throw InputError(what_ + " answered without a value for " + name);
    }
    dbus_message_iter_recurse(&iter, &variant);
    // Only an exact uint32 is accepted, because libdbus copies the value by its wire type into the
    // variable given.
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_UINT32) {
        throw InputError(what_ + " answered " + name + " with a value of another type");
    }
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&variant, &value);
    return value;
}

// Sorts one incoming message into the shared state; whatever matches no case is dropped. The first
// reason stored in ended_ is kept, so a later signal cannot overwrite it.
void PortalSession::_handle(DBusMessage* message) {
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        // A non-empty old owner means the portal quit or was replaced. When it merely starts, the
        // old owner is empty and nothing has ended.
        const char* new_owner = nullptr;
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                  &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
            std::strcmp(name, PORTAL_SERVICE) == 0 && *old_owner && ended_.empty()) {
            // A portal that comes back knows nothing of our session.
            ended_ = "the desktop portal left the session bus";
            left_ = true;
        }
        return;
    }
    const char* path = dbus_message_get_path(message);
    if (!path) return;
    // An object path is never empty, so nothing matches here while session_ is still empty.
    if (dbus_message_is_signal(message, SESSION_INTERFACE, "Closed") && path == session_) {
        if (ended_.empty()) ended_ = "the desktop closed the session";
        return;
    }
    // awaited_ is cleared once a wait is over, so a Response that comes after its deadline is
    // ignored and not taken for the next answer.
    if (dbus_message_is_signal(message, REQUEST_INTERFACE, "Response") && path == awaited_) {
        DBusMessageIter iter;
        answer_ = {};
        if (dbus_message_iter_init(message, &iter) &&
            dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_UINT32) {
            dbus_uint32_t response = 2;
            dbus_message_iter_get_basic(&iter, &response);
            answer_.response = response;
            dbus_message_iter_next(&iter);
            answer_.results = read_results(&iter);
        }
        // Set even when the arguments could not be read: the wait ends and the caller judges the
        // answer by its contents.
        answered_ = true;
    }
}

// Reads without blocking and handles everything queued. The handler changes members only and sends
// nothing, so it can run in the middle of another operation.
void PortalSession::_drain() {
    dbus_connection_read_write(bus_, 0);
    while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
        _handle(message);
        dbus_message_unref(message);
    }
}

// Returns why the session is over, or an empty string while it goes on. Queued signals are handled
// first, so a reason given by the portal wins over the plain loss of the connection.
std::string PortalSession::ended() {
    _drain();
    if (ended_.empty() && !dbus_connection_get_is_connected(bus_)) {
        ended_ = "the session bus closed the connection";
    }
    return ended_;
}

// Sends a request and waits for its Response. Such an answer comes in two steps: the method reply
// only acknowledges the call, and the outcome follows as a signal on the request's path.
PortalResponse PortalSession::_await(DBusMessage* call, const std::string& token, const char* what,
                                     std::chrono::milliseconds limit) {
    // The path can be worked out before the call because the token is ours: sender "1_42" and
    // token "zuxa1234_1" give PORTAL_PATH/request/1_42/zuxa1234_1.
    awaited_ = std::string(PORTAL_PATH) + "/request/" + sender_ + "/" + token;
    const std::string match = std::string("type='signal',interface='") + REQUEST_INTERFACE +
                              "',member='Response',path='" + awaited_ + "'";
    // Subscribed before the call goes out; otherwise a quick Response could be sent before the bus
    // knew to deliver it.
    dbus_bus_add_match(bus_, match.c_str(), nullptr);
    answered_ = false;
    try {
        MessageRef reply{_call(call, what)};
        // The limit starts after the method reply, so time spent in _call() does not count against
        // it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The answer may have come in with the reply, already read: looked for before waiting.
        for (_drain(); !answered_ && ended_.empty(); _drain()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond left rounds down to zero and ends the wait.
            if (left.count() <= 0 || !_wait_readable(left)) break;
        }
    } catch (...) {
        // Each request adds its own match rule, so it is removed on failure as well, or rules
        // would pile up on the bus.
        dbus_bus_remove_match(bus_, match.c_str(), nullptr);
        awaited_.clear();
        throw;
    }
    dbus_bus_remove_match(bus_, match.c_str(), nullptr);
    awaited_.clear();
    if (!answered_) {
        // An interrupt is checked first, since it is the cause even if the session has ended too.
        if (interrupted_) throw InputError(what_ + " gave up " + what + ": " + QUITTING);
        const std::string why = ended();
        throw InputError(what_ + " gave no answer " + what + ": " +
                         (why.empty() ? "none came in time" : why));
    }
    return answer_;
}

// Must succeed before request() or notify(), which send session_ as their first argument. One
// token serves for both the request and the session handle, as they name different objects.
void PortalSession::create(std::chrono::milliseconds limit) {
    const std::string token = _next_token();
    // CreateSession has no session handle to lead its arguments: the options alone.
    DBusMessage* call = dbus_message_new_method_call(PORTAL_SERVICE, PORTAL_PATH,
                                                     interface_.c_str(), "CreateSession");
    if (call) {
        DBusMessageIter args;
        dbus_message_iter_init_append(call, &args);
        append_options(&args, {{"handle_token", token}, {"session_handle_token", token}});
    }
    const PortalResponse answer = _await(call, token, "creating a session", limit);
    const auto handle = answer.results.find("session_handle");
    // A non-zero response means refused or cancelled. A success without a usable handle is treated
    // the same, because nothing could be sent for such a session.
    if (answer.response != 0 || handle == answer.results.end() ||
        !std::holds_alternative<std::string>(handle->second)) {
        throw InputError(what_ + " refused to create a session");
    }
    session_ = std::get<std::string>(handle->second);
    const std::string closed = std::string("type='signal',interface='") + SESSION_INTERFACE +
                               "',member='Closed',path='" + session_ + "'";
    // This match can only be added now, since the session's path comes with the answer.
    dbus_bus_add_match(bus_, closed.c_str(), nullptr);
}

// Sends session handle, then the method's own arguments, then options. `args` must append in the
// order the method's signature wants and may be empty when there are none. A non-zero response is
// returned, not thrown, so the caller must check it.
PortalResponse PortalSession::request(const char* method, PortalOptions options,
                                      std::chrono::milliseconds limit,
                                      const std::function<void(DBusMessageIter*)>& args) {
    const std::string token = _next_token();
    // Replaces any token given by the caller: _await() listens on the path built from this one.
    options["handle_token"] = token;
    DBusMessage* call =
        dbus_message_new_method_call(PORTAL_SERVICE, PORTAL_PATH, interface_.c_str(), method);
    if (call) {
        DBusMessageIter iter;
        dbus_message_iter_init_append(call, &iter);
        const char* session = session_.c_str();
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &session);
        if (args) args(&iter);
        append_options(&iter, options);
    }
    return _await(call, token, (std::string("to ") + method).c_str(), limit);
}

// For methods without a Response signal; it still waits for the method reply, so a failure throws.
// Here the options come before the method's own arguments, the reverse of request(), and `args`
// must be callable.
void PortalSession::notify(const char* method, const std::function<void(DBusMessageIter*)>& args) {
    DBusMessage* call =
        dbus_message_new_method_call(PORTAL_SERVICE, PORTAL_PATH, interface_.c_str(), method);
    if (call) {
        DBusMessageIter iter;
        dbus_message_iter_init_append(call, &iter);
        const char* session = session_.c_str();
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &session);
        append_options(&iter, {});
        args(&iter);
    }
    MessageRef reply{_call(call, method)};
}

}  // namespace zuxa::platform
