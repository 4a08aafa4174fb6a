// A remote desktop of our own behind the desktop portal, on the session bus it is started on.
//
//   fake_remote_desktop_portal backend RECORD [options]
//     The back end xdg-desktop-portal hands RemoteDesktop to: org.freedesktop.impl.portal.
//     RemoteDesktop (with its Request and Session objects) as
//     org.freedesktop.impl.portal.desktop.zuxatest.
//   fake_remote_desktop_portal frontend RECORD [options]
//     The portal itself, version 2 (restore tokens), where the installed one is older:
//     org.freedesktop.portal.RemoteDesktop as org.freedesktop.portal.Desktop, every request
//     answered by a Response signal on the path its handle token fixes.
//
// Options: --decline (the user says no in the dialog), --no-answer (the dialog stays open),
// --answer-later (the back end's dialog stays open until a call of org.zuxatest.Dialog.Answer
// on it says the user allowed it), --grant
// N (the devices the user allows; the ones asked for by default), --available N
// (AvailableDeviceTypes, 3 by default),
// --vanish-after N (after the Nth key event the portal is gone: the back end kills the
// frontend that called it, the frontend ends itself), --close-after N (after the Nth key event
// the desktop closes the session, as when the user stops it), --forward-to ADDRESS (the back end
// passes the keys and the wheel on to Mutter's remote desktop on that bus, as GNOME's own back end
// does, so that they reach the focused window).
//
// RECORD gets one line per event, flushed at once:
//   select types=N persist=N restore=<token or ->   what SelectDevices asked
//   dialog | restored                                Start asked the user, or a token spared it
//   start devices=N token=<token or ->               what Start answered
//   key <keysym in hex> press|release
//   axis <axis> <steps>
//   closed                                           the session was closed
#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

const char* const PORTAL_PATH = "/org/freedesktop/portal/desktop";
// --answer-later: the test's word that the user answered the dialog.
const char* const ANSWER_INTERFACE = "org.zuxatest.Dialog";

struct Options {
    bool frontend = false;
    bool decline = false;
    bool no_answer = false;
    bool answer_later = false;
    long grant = -1;
    std::uint32_t available = 3;
    long vanish_after = -1;
    long close_after = -1;
    std::string forward_to;
};

struct State {
    Options options;
    FILE* record = nullptr;
    DBusConnection* bus = nullptr;
    long keys = 0;
    int tokens = 0;
    std::set<std::string> valid_tokens;              // frontend: handed out, not used yet
    std::map<std::string, std::uint32_t> requested;  // session -> types asked for
    std::map<std::string, std::string> restore;      // session -> token it came with
    std::set<std::string> closed;                    // sessions the desktop closed
    DBusConnection* mutter = nullptr;                // --forward-to: the bus Mutter is on
    std::string mutter_session;
    struct PendingStart {
        DBusMessage* call = nullptr;
        std::string path, session;
    } pending;  // --answer-later: the Start whose dialog is open
};

const char* const MUTTER = "org.gnome.Mutter.RemoteDesktop";
const char* const MUTTER_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";

// Calls Mutter and drops the answer; false when it failed.
bool call_mutter(State& state, DBusMessage* call) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(state.mutter, call, 5000, &error);
    dbus_message_unref(call);
    if (!reply) {
        std::fprintf(stderr, "fake portal: Mutter: %s\n", error.message ? error.message : "?");
        dbus_error_free(&error);
        return false;
    }
    if (state.mutter_session.empty()) {
        const char* path = nullptr;
        if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
            state.mutter_session = path;
    }
    dbus_message_unref(reply);
    return true;
}

// A started session of Mutter's remote desktop, as GNOME's back end opens at Start.
bool open_mutter(State& state) {
    if (state.mutter) return true;
    state.mutter = dbus_connection_open_private(state.options.forward_to.c_str(), nullptr);
    if (!state.mutter || !dbus_bus_register(state.mutter, nullptr)) return false;
    return call_mutter(state,
                       dbus_message_new_method_call(MUTTER, "/org/gnome/Mutter/RemoteDesktop",
                                                    MUTTER, "CreateSession")) &&
           call_mutter(state, dbus_message_new_method_call(MUTTER, state.mutter_session.c_str(),
                                                           MUTTER_SESSION, "Start"));
}

void record(State& state, const std::string& line) {
    std::fprintf(state.record, "%s\n", line.c_str());
    std::fflush(state.record);
}

// The u and s values of an a{sv}.
std::map<std::string, std::string> read_options(DBusMessageIter* iter) {
    std::map<std::string, std::string> out;
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) return out;
    DBusMessageIter dict;
    dbus_message_iter_recurse(iter, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
        DBusMessageIter entry;
        DBusMessageIter variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        const int type = dbus_message_iter_get_arg_type(&variant);
        if (type == DBUS_TYPE_UINT32) {
            dbus_uint32_t u = 0;
            dbus_message_iter_get_basic(&variant, &u);
            out[key] = std::to_string(u);
        } else if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&variant, &s);
            out[key] = s;
        }
    }
    return out;
}

void append_entry(DBusMessageIter* dict, const char* key, std::uint32_t value) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
    const dbus_uint32_t u = value;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &u);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void append_entry(DBusMessageIter* dict, const char* key, const std::string& value) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    const char* s = value.c_str();
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &s);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

struct Results {
    std::map<std::string, std::uint32_t> numbers;
    std::map<std::string, std::string> strings;
};

void append_results(DBusMessageIter* iter, std::uint32_t response, const Results& results) {
    const dbus_uint32_t r = response;
    dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &r);
    DBusMessageIter dict;
    dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "{sv}", &dict);
    for (const auto& [key, value] : results.numbers) append_entry(&dict, key.c_str(), value);
    for (const auto& [key, value] : results.strings) append_entry(&dict, key.c_str(), value);
    dbus_message_iter_close_container(iter, &dict);
}

void send(State& state, DBusMessage* message) {
    dbus_connection_send(state.bus, message, nullptr);
    dbus_connection_flush(state.bus);
    dbus_message_unref(message);
}

void reply_empty(State& state, DBusMessage* call) {
    send(state, dbus_message_new_method_return(call));
}

// The answer to a request: the back end returns it, the frontend returns the request's path
// and sends it as the Response signal.
void answer(State& state, DBusMessage* call, const std::string& request_path,
            std::uint32_t response, const Results& results) {
    if (!state.options.frontend) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter iter;
        dbus_message_iter_init_append(reply, &iter);
        append_results(&iter, response, results);
        send(state, reply);
        return;
    }
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* path = request_path.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    send(state, reply);
    DBusMessage* signal =
        dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
    dbus_message_set_destination(signal, dbus_message_get_sender(call));
    DBusMessageIter iter;
    dbus_message_iter_init_append(signal, &iter);
    append_results(&iter, response, results);
    send(state, signal);
}

std::string request_path(DBusMessage* call, const std::map<std::string, std::string>& options,
                         const char* kind, const char* token_key) {
    std::string sender = dbus_message_get_sender(call) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    const auto token = options.find(token_key);
    return std::string(PORTAL_PATH) + "/" + kind + "/" + sender + "/" +
           (token == options.end() ? "t" : token->second);
}

void vanish(State& state, DBusMessage* call) {
    if (state.options.frontend) _exit(0);
    // The frontend that forwarded the key: gone as a crash would take it.
    DBusMessage* ask =
        dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    const char* sender = dbus_message_get_sender(call);
    dbus_message_append_args(ask, DBUS_TYPE_STRING, &sender, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(state.bus, ask, 5000, nullptr);
    dbus_message_unref(ask);
    dbus_uint32_t pid = 0;
    if (reply) {
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
        dbus_message_unref(reply);
    }
    if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The user allows what Start asks: the devices, and a token from a portal that keeps grants.
void grant(State& state, DBusMessage* call, const std::string& path, const std::string& session) {
    Results results;
    const std::uint32_t devices = state.options.grant >= 0
                                      ? static_cast<std::uint32_t>(state.options.grant)
                                      : state.requested[session];
    results.numbers["devices"] = devices;
    std::string token = "-";
    if (state.options.frontend) {
        token = "grant-" + std::to_string(++state.tokens);
        state.valid_tokens.insert(token);
        results.strings["restore_token"] = token;
    }
    if (!state.options.forward_to.empty() && !open_mutter(state)) {
        answer(state, call, path, 2, {});
        return;
    }
    record(state, "start devices=" + std::to_string(devices) + " token=" + token);
    answer(state, call, path, 0, results);
}

void handle_properties(State& state, DBusMessage* call) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter iter;
    dbus_message_iter_init_append(reply, &iter);
    const std::uint32_t version = state.options.frontend ? 2 : 1;
    if (dbus_message_is_method_call(call, DBUS_INTERFACE_PROPERTIES, "GetAll")) {
        DBusMessageIter dict;
        dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &dict);
        append_entry(&dict, "AvailableDeviceTypes", state.options.available);
        append_entry(&dict, "version", version);
        dbus_message_iter_close_container(&iter, &dict);
    } else {
        const char* interface = nullptr;
        const char* name = nullptr;
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                              DBUS_TYPE_INVALID);
        DBusMessageIter variant;
        dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "u", &variant);
        const dbus_uint32_t value =
            std::strcmp(name ? name : "", "version") == 0 ? version : state.options.available;
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
        dbus_message_iter_close_container(&iter, &variant);
    }
    send(state, reply);
}

void handle(State& state, DBusMessage* call) {
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    const std::string member = dbus_message_get_member(call);
    const char* interface = dbus_message_get_interface(call);
    if (interface && std::strcmp(interface, DBUS_INTERFACE_PROPERTIES) == 0) {
        handle_properties(state, call);
        return;
    }
    if (interface && std::strcmp(interface, ANSWER_INTERFACE) == 0) {
        if (state.pending.call) {
            grant(state, state.pending.call, state.pending.path, state.pending.session);
            dbus_message_unref(state.pending.call);
            state.pending = {};
        }
        reply_empty(state, call);
        return;
    }
    if (member == "Close") {
        record(state, "closed");
        reply_empty(state, call);
        return;
    }
    DBusMessageIter iter;
    dbus_message_iter_init(call, &iter);
    // The back end's calls lead with the request handle; the frontend's do not.
    std::string handle;
    if (!state.options.frontend && member.rfind("Notify", 0) != 0) {
        const char* path = nullptr;
        dbus_message_iter_get_basic(&iter, &path);
        handle = path;
        dbus_message_iter_next(&iter);
    }
    if (member == "CreateSession") {
        if (!state.options.frontend) {
            answer(state, call, handle, 0, {});
            return;
        }
        const auto options = read_options(&iter);
        const std::string session = request_path(call, options, "session", "session_handle_token");
        Results results;
        results.strings["session_handle"] = session;
        answer(state, call, request_path(call, options, "request", "handle_token"), 0, results);
        return;
    }
    const char* session_path = nullptr;
    dbus_message_iter_get_basic(&iter, &session_path);
    const std::string session = session_path ? session_path : "";
    dbus_message_iter_next(&iter);
    if (!state.options.frontend && (member == "SelectDevices" || member == "Start")) {
        dbus_message_iter_next(&iter);  // app_id
    }
    if (member == "SelectDevices") {
        const auto options = read_options(&iter);
        const auto value = [&](const char* key) {
            const auto it = options.find(key);
            return it == options.end() ? std::string("-") : it->second;
        };
        record(state, "select types=" + value("types") + " persist=" + value("persist_mode") +
                          " restore=" + value("restore_token"));
        state.requested[session] = options.count("types") ? std::stoul(options.at("types")) : 1;
        if (options.count("restore_token")) state.restore[session] = options.at("restore_token");
        answer(state, call,
               handle.empty() ? request_path(call, options, "request", "handle_token") : handle, 0,
               {});
        return;
    }
    if (member == "Start") {
        dbus_message_iter_next(&iter);  // parent_window
        const auto options = read_options(&iter);
        const std::string path =
            handle.empty() ? request_path(call, options, "request", "handle_token") : handle;
        const auto restore = state.restore.find(session);
        if (state.options.frontend && restore != state.restore.end() &&
            state.valid_tokens.erase(restore->second)) {
            record(state, "restored");
        } else {
            record(state, "dialog");
            if (state.options.answer_later && !state.options.frontend) {
                // Answered when the test says the user did (Answer, below).
                state.pending = {dbus_message_ref(call), path, session};
                return;
            }
            if (state.options.no_answer) {
                // The frontend's call waits for the back end; the client gets its request only.
                if (state.options.frontend) {
                    DBusMessage* reply = dbus_message_new_method_return(call);
                    const char* request = path.c_str();
                    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &request,
                                             DBUS_TYPE_INVALID);
                    send(state, reply);
                }
                return;
            }
            if (state.options.decline) {
                answer(state, call, path, 1, {});
                return;
            }
        }
        grant(state, call, path, session);
        return;
    }
    // A closed session takes no more input, as the portal's own check refuses it.
    if (member.rfind("Notify", 0) == 0 && state.closed.count(session)) {
        send(state, dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, "Invalid session"));
        return;
    }
    if (member == "NotifyKeyboardKeysym") {
        dbus_message_iter_next(&iter);  // options
        dbus_int32_t keysym = 0;
        dbus_uint32_t pressed = 0;
        dbus_message_iter_get_basic(&iter, &keysym);
        dbus_message_iter_next(&iter);
        dbus_message_iter_get_basic(&iter, &pressed);
        char line[64];
        std::snprintf(line, sizeof line, "key 0x%x %s", static_cast<unsigned>(keysym),
                      pressed ? "press" : "release");
        record(state, line);
        if (state.mutter) {
            DBusMessage* pass = dbus_message_new_method_call(
                MUTTER, state.mutter_session.c_str(), MUTTER_SESSION, "NotifyKeyboardKeysym");
            const dbus_uint32_t sym = static_cast<dbus_uint32_t>(keysym);
            const dbus_bool_t down = pressed ? TRUE : FALSE;
            dbus_message_append_args(pass, DBUS_TYPE_UINT32, &sym, DBUS_TYPE_BOOLEAN, &down,
                                     DBUS_TYPE_INVALID);
            call_mutter(state, pass);
        }
        reply_empty(state, call);
        ++state.keys;
        if (state.keys == state.options.vanish_after) vanish(state, call);
        if (state.keys == state.options.close_after) {
            record(state, "closing");
            state.closed.insert(session);
            send(state, dbus_message_new_signal(session.c_str(),
                                                state.options.frontend
                                                    ? "org.freedesktop.portal.Session"
                                                    : "org.freedesktop.impl.portal.Session",
                                                "Closed"));
        }
        return;
    }
    if (member == "NotifyPointerAxisDiscrete") {
        dbus_message_iter_next(&iter);  // options
        dbus_uint32_t axis = 0;
        dbus_int32_t steps = 0;
        dbus_message_iter_get_basic(&iter, &axis);
        dbus_message_iter_next(&iter);
        dbus_message_iter_get_basic(&iter, &steps);
        record(state, "axis " + std::to_string(axis) + " " + std::to_string(steps));
        if (state.mutter) {
            DBusMessage* pass = dbus_message_new_method_call(
                MUTTER, state.mutter_session.c_str(), MUTTER_SESSION, "NotifyPointerAxisDiscrete");
            dbus_message_append_args(pass, DBUS_TYPE_UINT32, &axis, DBUS_TYPE_INT32, &steps,
                                     DBUS_TYPE_INVALID);
            call_mutter(state, pass);
        }
        reply_empty(state, call);
        return;
    }
    send(state, dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, member.c_str()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s backend|frontend RECORD [options]\n", argv[0]);
        return 2;
    }
    State state;
    state.options.frontend = std::strcmp(argv[1], "frontend") == 0;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--decline") state.options.decline = true;
        if (arg == "--no-answer") state.options.no_answer = true;
        if (arg == "--answer-later") state.options.answer_later = true;
        if (arg == "--grant" && i + 1 < argc) state.options.grant = std::stol(argv[++i]);
        if (arg == "--available" && i + 1 < argc) state.options.available = std::stoul(argv[++i]);
        if (arg == "--close-after" && i + 1 < argc)
            state.options.close_after = std::stol(argv[++i]);
        if (arg == "--forward-to" && i + 1 < argc) state.options.forward_to = argv[++i];
        if (arg == "--vanish-after" && i + 1 < argc)
            state.options.vanish_after = std::stol(argv[++i]);
    }
    state.record = std::fopen(argv[2], "a");
    if (!state.record) return 1;
    DBusError error;
    dbus_error_init(&error);
    state.bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!state.bus) {
        std::fprintf(stderr, "no session bus: %s\n", error.message);
        return 1;
    }
    const char* name = state.options.frontend ? "org.freedesktop.portal.Desktop"
                                              : "org.freedesktop.impl.portal.desktop.zuxatest";
    if (dbus_bus_request_name(state.bus, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "cannot own %s\n", name);
        return 1;
    }
    while (dbus_connection_read_write(state.bus, -1)) {
        while (DBusMessage* message = dbus_connection_pop_message(state.bus)) {
            handle(state, message);
            dbus_message_unref(message);
        }
    }
    return 0;
}
