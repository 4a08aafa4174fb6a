/*
 * Binds a set of hotkeys through the desktop portal, and hands the whole set to another
 * GlobalHotkeys when the portal refuses it or goes away. register_hotkeys queues the set for a
 * Worker, whose thread owns the D-Bus connection and makes two chained requests, CreateSession and
 * then BindShortcuts. Each is answered later by a Response signal, which _on_message passes to the
 * handler waiting for it. Once the set is bound, Activated and Deactivated signals drive the
 * actions on that same thread. A failure along the way ends in _fall_back, which gives the
 * fallback the same bindings and results callback.
 */
#include "platform/linux/portal_global_hotkeys.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/backend_log.h"
#include "platform/hotkey_combination.h"
#include "platform/input_synthesizer.h"
#include "platform/wayland/session_bus.h"

namespace zuxa::platform {

namespace {

const char* const PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
const char* const PORTAL_PATH = "/org/freedesktop/portal/desktop";
const char* const SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
const char* const REQUEST_INTERFACE = "org.freedesktop.portal.Request";
const char* const SESSION_INTERFACE = "org.freedesktop.portal.Session";
const char* const PORTAL_NAME =
    "the GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts)";
// The portal answers its method calls at once (the user's say comes later, as a Response); the
// bus may have to start it first.
constexpr int CALL_TIMEOUT_MS = 10000;
// Request::Response codes.
constexpr dbus_uint32_t RESPONSE_SUCCESS = 0;
constexpr dbus_uint32_t RESPONSE_CANCELLED = 1;

// Owns one reference to a message and drops it at the end of the scope. It is not copyable, as two
// copies would release the same reference twice; null is allowed, since _call returns it on
// failure.
struct MessageRef {
    DBusMessage* message = nullptr;
    MessageRef() = default;
    explicit MessageRef(DBusMessage* m) : message(m) {}
    MessageRef(const MessageRef&) = delete;
    MessageRef& operator=(const MessageRef&) = delete;
    ~MessageRef() {
        if (message) dbus_message_unref(message);
    }
};

// The session bus (session_bus.h), or empty when there is none.
std::string session_bus_or_none() {
    try {
        return session_bus_address();
    } catch (const InputError&) {
        return {};
    }
}

// Writes one dictionary entry whose value is a variant holding a string. The variant has to be
// closed before the entry that contains it, and libdbus takes the address of the char pointer, not
// the pointer itself.
void append_string_entry(DBusMessageIter* dict, const char* key, const std::string& value) {
    DBusMessageIter entry, variant;
    const char* text = value.c_str();
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING,
                                     &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// An empty list still writes an empty dictionary, which _register_app relies on: the argument
// belongs to the method's signature even with nothing to say.
void append_options(DBusMessageIter* args,
                    const std::vector<std::pair<const char*, std::string>>& options) {
    DBusMessageIter dict;
    dbus_message_iter_open_container(args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    for (const auto& [key, value] : options) append_string_entry(&dict, key, value);
    dbus_message_iter_close_container(args, &dict);
}

// The string and object-path values of an a{sv} at `iter`; others are left out.
std::map<std::string, std::string> read_string_dict(DBusMessageIter* iter) {
    std::map<std::string, std::string> out;
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) return out;
    DBusMessageIter dict;
    dbus_message_iter_recurse(iter, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&entry, &variant);
                const int type = dbus_message_iter_get_arg_type(&variant);
                // Both types are taken, so a session handle is found whether the portal sends it
                // as a string or as an object path.
                if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) {
                    const char* value = nullptr;
                    dbus_message_iter_get_basic(&variant, &value);
                    // Copied into the map, because the pointers from get_basic belong to the
                    // message and end with it.
                    out[key] = value ? value : "";
                }
            }
        }
        dbus_message_iter_next(&dict);
    }
    return out;
}

// The shortcuts of an a(sa{sv}) at `iter`: id and their string properties.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> read_shortcuts(
    DBusMessageIter* iter) {
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> out;
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) return out;
    DBusMessageIter array;
    dbus_message_iter_recurse(iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        DBusMessageIter item;
        dbus_message_iter_recurse(&array, &item);
        if (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
            const char* id = nullptr;
            dbus_message_iter_get_basic(&item, &id);
            // The struct holds the id first and the properties second, so the iterator must move
            // on before read_string_dict can see the dictionary.
            dbus_message_iter_next(&item);
            out.emplace_back(id ? id : "", read_string_dict(&item));
        }
        dbus_message_iter_next(&array);
    }
    return out;
}

// The shortcuts that a Response's or a signal's a{sv} names under "shortcuts".
std::vector<std::pair<std::string, std::map<std::string, std::string>>> shortcuts_in_results(
    DBusMessageIter* results) {
    // read_string_dict would drop this entry, as its variant holds an array and not a string.
    // Without a "shortcuts" entry the list comes back empty, and _report then calls each binding
    // unbound.
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return {};
    DBusMessageIter dict;
    dbus_message_iter_recurse(results, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        if (key && std::string(key) == "shortcuts" &&
            dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&entry, &variant);
            return read_shortcuts(&variant);
        }
        dbus_message_iter_next(&dict);
    }
    return {};
}

// Translates parse's lower-case key names into the keysym names that the portal's triggers use,
// which are case-sensitive.
std::string portal_key(const std::string& key) {
    if (key == "enter" || key == "return") return "Return";
    if (key == "tab") return "Tab";
    if (key == "esc" || key == "escape") return "Escape";
    if (key == "backspace") return "BackSpace";
    if (key == "delete") return "Delete";
    // "f5" becomes "F5" and "f12" becomes "F12"; the letter "f" alone is too short to match and
    // stays a letter.
    if (key.size() >= 2 && key[0] == 'f' && key.find_first_not_of("0123456789", 1) == key.npos)
        return "F" + key.substr(1);
    return key;  // letters and digits as they are; "space" is the keysym's name too
}

}  // namespace

// "<ctrl>+<alt>+s" becomes "CTRL+ALT+s". The result is empty when the text cannot be parsed, and
// _session_created then sends the shortcut without a preferred trigger.
std::string portal_trigger(const std::string& combination) {
    const auto parsed = HotkeyCombination::parse(combination, nullptr);
    if (!parsed) return {};
    std::string out;
    if (parsed->ctrl) out += "CTRL+";
    if (parsed->alt) out += "ALT+";
    if (parsed->shift) out += "SHIFT+";
    if (parsed->super) out += "LOGO+";
    return out + portal_key(parsed->key);
}

// The conversation with the portal and the thread that holds it. Once run() has started, other
// threads reach it through post() and `stop`, so the state below the jobs needs no lock. Both
// PortalGlobalHotkeys and the thread's own function hold it by shared_ptr, and the last one to let
// go frees it.
struct PortalGlobalHotkeys::Worker {
    PortalGlobalHotkeys::Factory fallback_factory;
    std::string fallback_name;

    DBusConnection* bus = nullptr;
    // post() writes a byte here to wake run(), which sleeps in poll without a timeout. -1 marks an
    // end that is not open.
    int wake_read = -1, wake_write = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex jobs_mutex;
    std::deque<std::function<void()>> jobs;
    unsigned token_counter = 0;

    // On the worker thread only from here.
    std::vector<HotkeyBinding> bindings;
    // Kept after the first answer, since a changed trigger or a later fallback reports through it
    // again.
    HotkeyResults on_results;
    std::string session;  // the portal's session handle
    std::map<std::string, std::function<void(DBusMessage*)>> waiting;  // request path -> handler
    std::map<std::string, bool> active;  // id -> Activated, not yet let go
    bool through_portal = false;         // the portal has the set, bound or still being asked
    bool bound = false;
    bool registered = false;  // the program's id given to the portal (once per connection)
    std::unique_ptr<GlobalHotkeys> fallback;

    // libdbus wants a private connection closed before its last reference is dropped, so the order
    // of the two calls matters.
    ~Worker() {
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
        if (wake_read >= 0) ::close(wake_read);
        if (wake_write >= 0) ::close(wake_write);
    }

    // Opens the wake-up pipe; register_hotkeys starts the thread itself once this has succeeded.
    // Both ends must be non-blocking: run() drains the pipe until a read finds nothing, and post()
    // must not hang on a full one.
    bool start_thread() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wake_read = fds[0];
        wake_write = fds[1];
        return true;
    }

    // The job is queued before the byte is written, so a run() woken by the byte finds it. A write
    // that fails because the pipe is full loses nothing: the unread bytes already wake the poll.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(jobs_mutex);
            jobs.push_back(std::move(job));
        }
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake_write, &byte, 1);
    }

    // Each round runs the queued jobs, dispatches what the bus has delivered, and then sleeps
    // until the pipe or the bus has something new. Jobs, Response handlers and portal actions
    // therefore run one after another, and a slow one holds up the rest.
    void run() {
        while (!stop.load()) {
            std::deque<std::function<void()>> now;
            {
                std::lock_guard lock(jobs_mutex);
                // Taken out in one go so that the jobs run without the mutex; a job that waits for
                // the portal would otherwise block every post().
                now.swap(jobs);
            }
            for (auto& job : now) job();
            if (stop.load()) break;
            if (bus) {
                // This has to come before the poll. A blocking call in a job or a handler may
                // already have read signals into libdbus's queue, and the socket would not wake
                // the poll for those.
                while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
                }
                dbus_connection_flush(bus);
                // Freed here, never inside the dispatch that said it.
                if (!dbus_connection_get_is_connected(bus)) {
                    // When the Disconnected signal has already led to the fallback,
                    // `through_portal` is false and this does not fall back a second time.
                    _portal_lost("the session bus closed");
                    dbus_connection_close(bus);
                    dbus_connection_unref(bus);
                    bus = nullptr;
                    // The portal knows a program by its connection, so the next connection has to
                    // give the id again.
                    registered = false;
                }
            }
            pollfd fds[2] = {{wake_read, POLLIN, 0}, {-1, POLLIN, 0}};
            int bus_fd = -1;
            if (bus && dbus_connection_get_unix_fd(bus, &bus_fd)) fds[1].fd = bus_fd;
            // A poll interrupted by a signal simply starts a new round; nothing was read from
            // either descriptor yet.
            if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wake_read, drain, sizeof drain) > 0) {
                }
            }
            if (bus && fds[1].fd >= 0 && fds[1].revents) {
                // Moves bytes without waiting; the messages that arrive are dispatched in the next
                // round.
                dbus_connection_read_write(bus, 0);
            }
        }
        // The thread gives up the session and the fallback's hotkeys itself, so an unregister_all
        // that joins it returns after both are done.
        _close_session();
        if (fallback) fallback->unregister_all();
    }

    // --- the set ---------------------------------------------------------------------------

    void bind(std::vector<HotkeyBinding> set, HotkeyResults results) {
        // A new set replaces the one before, wherever that went.
        _close_session();
        // A Response still due for the old set now finds no handler and is ignored, so it cannot
        // be taken for an answer about the new set.
        waiting.clear();
        if (fallback) fallback->unregister_all();
        bindings = std::move(set);
        on_results = std::move(results);
        // Set before anything is asked, so that a portal lost while the user is still deciding
        // also leads to the fallback.
        through_portal = true;
        std::string why;
        if (!_connect(&why)) {
            _fall_back(why);
            return;
        }
        _register_app();
        // Success here means that the session was asked for, not that the set is bound: the work
        // goes on in _session_created when the Response arrives.
        if (!_has_portal(&why) || !_create_session(&why)) _fall_back(why);
    }

    // Newer portals learn a program's id from it, before any other call on the connection, so
    // that the desktop keeps the user's choice of keys under its name; older ones have no such
    // method, and the session goes on without an id.
    void _register_app() {
        if (registered) return;
        // Set before the call and whatever its outcome, so a portal without the method is asked
        // once per connection and not again for each new set.
        registered = true;
        DBusMessage* call = dbus_message_new_method_call(
            PORTAL_SERVICE, PORTAL_PATH, "org.freedesktop.host.portal.Registry", "Register");
        const char* app_id = APP_ID;
        DBusMessageIter args;
        dbus_message_iter_init_append(call, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_id);
        append_options(&args, {});
        std::string ignored;
        MessageRef reply(_call(call, &ignored));
    }

    bool _connect(std::string* why) {
        // One connection serves successive sets; run() drops it when the bus closes, and the next
        // bind opens another.
        if (bus) return true;
        const std::string address = session_bus_or_none();
        if (address.empty()) {
            *why = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
            return false;
        }
        DBusError error;
        dbus_error_init(&error);
        // A private connection can be closed here without touching another user of libdbus in the
        // process. dbus_bus_register then introduces it to the bus and obtains the unique name
        // that _request_path is built from.
        bus = dbus_connection_open_private(address.c_str(), &error);
        if (bus && !dbus_bus_register(bus, &error)) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
            bus = nullptr;
        }
        if (!bus) {
            *why = std::string("the session bus cannot be reached (") +
                   (error.message ? error.message : "no answer") + ")";
            dbus_error_free(&error);
            return false;
        }
        // With this flag on, libdbus would end the whole process when the bus goes away. Off, the
        // loss arrives as a Disconnected signal and the hotkeys move to the fallback.
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        dbus_connection_add_filter(bus, &Worker::_filter, this, nullptr);
        const std::string rules[] = {
            std::string("type='signal',sender='") + PORTAL_SERVICE + "',interface='" +
                SHORTCUTS_INTERFACE + "'",
            std::string("type='signal',sender='") + PORTAL_SERVICE + "',interface='" +
                REQUEST_INTERFACE + "',member='Response'",
            std::string("type='signal',sender='") + PORTAL_SERVICE + "',interface='" +
                SESSION_INTERFACE + "',member='Closed'",
            std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                        "arg0='") +
                PORTAL_SERVICE + "'",
        };
        // Without an error to fill in, libdbus does not wait for the bus to confirm a rule. The
        // rules still go out ahead of the portal calls on the same connection, so no Response can
        // come before its rule.
        for (const std::string& rule : rules) dbus_bus_add_match(bus, rule.c_str(), nullptr);
        return true;
    }

    // Sends `call` and waits for its reply. It takes over the reference to `call`, while the reply
    // belongs to the caller, who wraps it in a MessageRef. An error reply counts as a failure too:
    // the result is null and `why` holds the reason.
    DBusMessage* _call(DBusMessage* call, std::string* why) {
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(bus, call, CALL_TIMEOUT_MS, &error);
        dbus_message_unref(call);
        if (!reply) {
            const std::string name = error.name ? error.name : "";
            if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER)
                *why = "no desktop portal (org.freedesktop.portal.Desktop) on the session bus";
            else
                *why = error.message ? error.message : "no answer";
            dbus_error_free(&error);
        }
        return reply;
    }

    // Reading the interface's version is the test for its presence. The number itself is not
    // looked at; any successful reply will do.
    bool _has_portal(std::string* why) {
        DBusMessage* call = dbus_message_new_method_call(PORTAL_SERVICE, PORTAL_PATH,
                                                         DBUS_INTERFACE_PROPERTIES, "Get");
        const char* interface = SHORTCUTS_INTERFACE;
        const char* property = "version";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                 DBUS_TYPE_INVALID);
        std::string error;
        MessageRef reply(_call(call, &error));
        if (reply.message) return true;
        // An older portal, or one whose desktop has no back end for it, has no such interface.
        *why = error.find("org.freedesktop.portal.Desktop") != std::string::npos
                   ? error
                   : "the desktop portal offers no GlobalShortcuts (" + error + ")";
        return false;
    }

    // The object a Request for `token` will be, so that its Response is awaited before the
    // call that makes it.
    std::string _request_path(const std::string& token) {
        // Sender ":1.42" and token "zuxa77_1" give
        // "/org/freedesktop/portal/desktop/request/1_42/zuxa77_1": the colon goes, and the dots
        // become underscores because an object path allows no dots.
        std::string sender = dbus_bus_get_unique_name(bus);
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
    }

    // Process 77 gets "zuxa77_1", then "zuxa77_2". The counter never goes back, so a late Response
    // to an old request cannot match a new one, and the characters used are valid in an object
    // path.
    std::string _token() {
        return "zuxa" + std::to_string(::getpid()) + "_" + std::to_string(++token_counter);
    }

    // Sends a call that answers with a Request and hands its Response to `handler`; false with
    // the reason when the call itself failed.
    bool _request(DBusMessage* call, const std::string& token,
                  std::function<void(DBusMessage*)> handler, std::string* why) {
        std::string path = _request_path(token);
        waiting[path] = std::move(handler);
        MessageRef reply(_call(call, why));
        if (!reply.message) {
            // No Response will follow a failed call, so its handler must not stay behind.
            waiting.erase(path);
            return false;
        }
        // A portal older than the token rule names another object: wait for that one instead.
        const char* handle = nullptr;
        if (dbus_message_get_args(reply.message, nullptr, DBUS_TYPE_OBJECT_PATH, &handle,
                                  DBUS_TYPE_INVALID) &&
            handle && path != handle) {
            // Moving the handler after the reply is in time even if the Response has already
            // arrived: the blocking call only queues other messages, and run() dispatches them
            // after this returns.
            auto moved = std::move(waiting[path]);
            waiting.erase(path);
            waiting[handle] = std::move(moved);
        }
        return true;
    }

    bool _create_session(std::string* why) {
        DBusMessage* call = dbus_message_new_method_call(PORTAL_SERVICE, PORTAL_PATH,
                                                         SHORTCUTS_INTERFACE, "CreateSession");
        const std::string token = _token();
        DBusMessageIter args;
        dbus_message_iter_init_append(call, &args);
        // Two different tokens: the first names the Request object whose Response is awaited, the
        // second goes into the handle of the session to be made.
        append_options(&args, {{"handle_token", token}, {"session_handle_token", _token()}});
        return _request(
            call, token, [this](DBusMessage* response) { _session_created(response); }, why);
    }

    // Response's code and results.
    static bool _response(DBusMessage* message, dbus_uint32_t* code, DBusMessageIter* results) {
        DBusMessageIter args;
        if (!dbus_message_iter_init(message, &args) ||
            dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32)
            return false;
        dbus_message_iter_get_basic(&args, code);
        // Leaves the iterator on the results dictionary. It points into the message, so handlers
        // must read it before they return.
        dbus_message_iter_next(&args);
        *results = args;
        return true;
    }

    void _session_created(DBusMessage* response) {
        // A Response that cannot be read leaves this 2, which is neither success nor cancelled, so
        // it is treated as a refusal by the portal.
        dbus_uint32_t code = 2;
        DBusMessageIter results;
        if (!_response(response, &code, &results) || code != RESPONSE_SUCCESS) {
            _fall_back(code == RESPONSE_CANCELLED ? "the user declined the hotkeys"
                                                  : "the portal refused a session");
            return;
        }
        // Later signals are compared with this handle, and _close_session uses it as the object to
        // close.
        session = read_string_dict(&results)["session_handle"];
        if (session.empty()) {
            _fall_back("the portal answered CreateSession without a session");
            return;
        }
        DBusMessage* call = dbus_message_new_method_call(PORTAL_SERVICE, PORTAL_PATH,
                                                         SHORTCUTS_INTERFACE, "BindShortcuts");
        const char* session_path = session.c_str();
        const char* parent_window = "";
        const std::string token = _token();
        DBusMessageIter args, array;
        dbus_message_iter_init_append(call, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_OBJECT_PATH, &session_path);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "(sa{sv})", &array);
        // The ids sent here are the ones that come back in the results and in the signals, which
        // is how _report and _on_shortcut_signal find the binding again.
        for (const HotkeyBinding& binding : bindings) {
            DBusMessageIter item;
            const char* id = binding.id.c_str();
            dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &item);
            dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &id);
            std::vector<std::pair<const char*, std::string>> properties = {
                {"description", binding.description}};
            const std::string trigger = portal_trigger(binding.combination);
            // The trigger is a wish, not a demand. A combination that cannot be parsed is sent
            // without one, and the shortcut is still offered under its description.
            if (!trigger.empty()) properties.emplace_back("preferred_trigger", trigger);
            append_options(&item, properties);
            dbus_message_iter_close_container(&array, &item);
        }
        dbus_message_iter_close_container(&args, &array);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent_window);
        append_options(&args, {{"handle_token", token}});
        std::string why;
        if (!_request(
                call, token, [this](DBusMessage* answer) { _shortcuts_bound(answer); }, &why)) {
            _fall_back(why);
        }
    }

    void _shortcuts_bound(DBusMessage* response) {
        dbus_uint32_t code = 2;
        DBusMessageIter results;
        if (!_response(response, &code, &results) || code != RESPONSE_SUCCESS) {
            // The session already exists at this point; it is closed first so that the desktop
            // does not keep it beside the fallback's hotkeys. Closing also clears the handle, so
            // later signals for it no longer match.
            _close_session();
            _fall_back(code == RESPONSE_CANCELLED ? "the user declined the hotkeys"
                                                  : "the portal did not bind the hotkeys");
            return;
        }
        // From here on _on_shortcut_signal listens; before this it drops what comes in.
        bound = true;
        log_backend(std::string("Hotkeys through ") + PORTAL_NAME +
                    ": they work whatever window has the focus");
        _report(shortcuts_in_results(&results));
    }

    // What the desktop bound, in the order of the set.
    void _report(
        const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& shortcuts) {
        std::vector<HotkeyResult> out;
        // Walking the bindings on the outside keeps their order and gives each one a result, even
        // when the desktop leaves it out. Ids that are not in the set are passed over.
        for (const HotkeyBinding& binding : bindings) {
            HotkeyResult result{binding.id, false, {}, {}};
            for (const auto& [id, properties] : shortcuts) {
                if (id != binding.id) continue;
                result.bound = true;
                const auto found = properties.find("trigger_description");
                result.trigger = found != properties.end() ? found->second : std::string();
            }
            // A shortcut that the desktop left out is reported as unbound, but the set stays with
            // the portal: the fallback takes over whole sets, not single hotkeys.
            if (!result.bound) result.error = binding.description + " was not bound by the desktop";
            out.push_back(std::move(result));
        }
        if (on_results) on_results(out);
    }

    // Moves the current set to the other back end and logs why. It serves both a refusal during
    // setup and a loss after binding, so `on_results` may be called a second time, now with the
    // fallback's results.
    void _fall_back(const std::string& why) {
        log_backend("Hotkeys through " + fallback_name + "; refused: " + PORTAL_NAME + ": " + why);
        // Cleared before the fallback registers, so that a later sign of the same loss finds
        // nothing left to move.
        through_portal = false;
        bound = false;
        active.clear();
        if (!fallback) fallback = fallback_factory();
        // The fallback takes its set by value, and the worker keeps its own.
        std::vector<HotkeyBinding> copy = bindings;
        fallback->register_hotkeys(std::move(copy), on_results);
    }

    // Called when the bus closes or the portal's name loses its owner. Pending requests will get
    // no Response and the session is gone with its owner, so both are forgotten without a Close
    // call.
    void _portal_lost(const std::string& why) {
        waiting.clear();
        session.clear();
        if (through_portal) {
            log_backend(std::string("The GlobalShortcuts portal went away (") + why +
                        "): its hotkeys no longer work");
            _fall_back("it went away");
        }
    }

    // Does nothing without a connection or a session, so callers need not check. Close is sent
    // without waiting for a reply; the flush pushes it out even when the thread is about to end.
    void _close_session() {
        if (!bus || session.empty()) return;
        DBusMessage* close = dbus_message_new_method_call(PORTAL_SERVICE, session.c_str(),
                                                          SESSION_INTERFACE, "Close");
        dbus_connection_send(bus, close, nullptr);
        dbus_connection_flush(bus);
        dbus_message_unref(close);
        session.clear();
        bound = false;
    }

    // --- what the portal says ---------------------------------------------------------------

    static DBusHandlerResult _filter(DBusConnection*, DBusMessage* message, void* data) {
        static_cast<Worker*>(data)->_on_message(message);
        // The filter only watches; libdbus goes on to handle the message in its usual way.
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    void _on_message(DBusMessage* message) {
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return;
        // libdbus raises this signal itself when the connection drops. The connection is left
        // alone here, as this runs inside its dispatch; run() frees it afterwards.
        if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
            _portal_lost("the session bus closed");
            return;
        }
        if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
            // An empty new owner means that the portal has left the bus. A non-empty one, as when
            // the bus starts the portal for our first call, is no loss and is ignored.
            const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                      &old_owner, DBUS_TYPE_STRING, &new_owner,
                                      DBUS_TYPE_INVALID) &&
                std::string(name) == PORTAL_SERVICE && new_owner && !*new_owner) {
                _portal_lost("org.freedesktop.portal.Desktop left the session bus");
            }
            return;
        }
        const char* path = dbus_message_get_path(message);
        if (dbus_message_is_signal(message, REQUEST_INTERFACE, "Response") && path) {
            auto found = waiting.find(path);
            if (found == waiting.end()) return;
            // Moved out and erased before the call, because the handler may change `waiting`
            // itself: _session_created adds the BindShortcuts request to it.
            auto handler = std::move(found->second);
            waiting.erase(found);
            handler(message);
            return;
        }
        if (dbus_message_is_signal(message, SESSION_INTERFACE, "Closed") && path &&
            path == session) {
            // The session has already ended on the desktop's side, so the handle is dropped and no
            // Close is sent for it.
            session.clear();
            if (through_portal) {
                log_backend(
                    "The desktop closed the GlobalShortcuts session: its hotkeys no longer work");
                _fall_back("the desktop closed the session");
            }
            return;
        }
        if (dbus_message_has_interface(message, SHORTCUTS_INTERFACE)) _on_shortcut_signal(message);
    }

    void _on_shortcut_signal(DBusMessage* message) {
        DBusMessageIter args;
        if (!bound || !dbus_message_iter_init(message, &args) ||
            dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_OBJECT_PATH)
            return;
        const char* session_path = nullptr;
        dbus_message_iter_get_basic(&args, &session_path);
        // A signal for a session that has since been replaced must not fire an action of the
        // current set.
        if (!session_path || session != session_path) return;
        dbus_message_iter_next(&args);
        if (dbus_message_is_signal(message, SHORTCUTS_INTERFACE, "ShortcutsChanged")) {
            // The user gave one a trigger of their own.
            _report(read_shortcuts(&args));
            return;
        }
        if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) return;
        const char* id = nullptr;
        dbus_message_iter_get_basic(&args, &id);
        if (!id) return;
        // The portal says Activated when the trigger goes down and Deactivated when it is let
        // go. Hotkeys fire on the release everywhere, so the action waits for the Deactivated
        // that ends an Activated: one held since before the binding, or repeated, fires once.
        if (dbus_message_is_signal(message, SHORTCUTS_INTERFACE, "Activated")) {
            active[id] = true;
            return;
        }
        if (!dbus_message_is_signal(message, SHORTCUTS_INTERFACE, "Deactivated")) return;
        const auto was = active.find(id);
        if (was == active.end() || !was->second) return;
        // Reset before the action runs: a second Deactivated then fires nothing, and the iterator
        // is not used after an action that may change the map.
        was->second = false;
        for (const HotkeyBinding& binding : bindings) {
            if (binding.id == id && binding.action) {
                const auto action = binding.action;  // the action may replace the set
                action();
                // The loop must not go on, since the action may have replaced the vector it walks
                // through.
                return;
            }
        }
    }
};

PortalGlobalHotkeys::PortalGlobalHotkeys(Factory fallback, std::string fallback_name)
    : fallback_factory_(std::move(fallback)), fallback_name_(std::move(fallback_name)) {
    // The connection is used on the worker's thread, so libdbus must have its locks set up;
    // calling this more than once does no harm.
    dbus_threads_init_default();
}

// The thread has to be ended before the members go: destroying a std::thread that is still
// joinable terminates the program.
PortalGlobalHotkeys::~PortalGlobalHotkeys() {
    unregister_all();
}

// A single hotkey has no id or description to show to the user, so it goes straight to a fallback
// back end on the caller's thread. `single_` is separate from the worker's own fallback, and a new
// set leaves its hotkeys in place.
bool PortalGlobalHotkeys::register_hotkey(const std::string& combination,
                                          std::function<void()> action, std::string* error) {
    if (!single_) single_ = fallback_factory_();
    return single_->register_hotkey(combination, std::move(action), error);
}

void PortalGlobalHotkeys::register_hotkeys(std::vector<HotkeyBinding> bindings,
                                           HotkeyResults on_results) {
    // The worker is made at the first set and reused for later ones, whose bind() replaces what
    // was there.
    if (!worker_) {
        auto worker = std::make_shared<Worker>();
        worker->fallback_factory = fallback_factory_;
        worker->fallback_name = fallback_name_;
        if (!worker->start_thread()) {
            log_backend("Hotkeys through " + fallback_name_ + "; refused: " + PORTAL_NAME +
                        ": no wake-up pipe for its thread");
            if (!single_) single_ = fallback_factory_();
            // Without the pipe no worker could be woken, so the set goes to the fallback on the
            // caller's thread and the portal is not asked.
            single_->register_hotkeys(std::move(bindings), std::move(on_results));
            return;
        }
        // The thread shares the worker, so that it outlives an unregister_all from an action.
        worker->thread = std::thread([worker] { worker->run(); });
        worker_ = worker;
    }
    // A plain pointer is enough, as the thread's function keeps the worker alive while jobs run. A
    // shared_ptr inside a queued job would make the worker own itself.
    Worker* w = worker_.get();
    auto job = [w, set = std::move(bindings), results = std::move(on_results)]() mutable {
        w->bind(std::move(set), std::move(results));
    };
    // On the worker's own thread, as when an action registers a new set, the job runs at once;
    // from another thread it is queued, and the call returns before the portal is asked.
    if (worker_->thread.get_id() == std::this_thread::get_id())
        job();
    else
        worker_->post(std::move(job));
}

void PortalGlobalHotkeys::unregister_all() noexcept {
    try {
        if (single_) single_->unregister_all();
        // Taken out of the member first, so that a register_hotkeys after this starts a fresh
        // worker.
        std::shared_ptr<Worker> worker = std::move(worker_);
        worker_.reset();
        if (!worker) return;
        worker->stop.store(true);
        // The job is empty: its byte wakes the poll, which has no timeout, and run() then sees
        // `stop`.
        worker->post([] {});
        if (worker->thread.get_id() == std::this_thread::get_id()) {
            // Called from an action: the thread ends after it returns and frees the worker.
            worker->thread.detach();
        } else if (worker->thread.joinable()) {
            // Waits for the session and the fallback to be released; the worker is freed when the
            // local pointer goes.
            worker->thread.join();
        }
    } catch (...) {
    }
}

}  // namespace zuxa::platform
