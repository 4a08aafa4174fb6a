// A desktop's GlobalShortcuts back end of the test's own:
// org.freedesktop.impl.portal.GlobalShortcuts as the real xdg-desktop-portal frontend calls it, on
// the session bus under the name given as the first argument. It binds what it is asked to bind
// (triggers as preferred), or declines, and a test steers it on /org/zuxa/test
// (org.zuxa.test.FakeShortcuts):
//   SetBindAnswer(u)         the Response code of later BindShortcuts: 0 bound, 1 declined
//   Press(s id), Release(s id)  the user presses / lets go of a bound shortcut
//   ChangeTrigger(s id, s trigger)  the user gives it another trigger
//   Bound() -> s             what was bound, one "id|description|preferred_trigger" a line
//   Closed() -> u            how many sessions the frontend closed
// Every call it receives is written to standard output, one line each.
#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const IMPL_PATH = "/org/freedesktop/portal/desktop";
const char* const IMPL_INTERFACE = "org.freedesktop.impl.portal.GlobalShortcuts";
// Close arrives on the session's own object path, so the path of that call tells which session is
// meant.
const char* const SESSION_INTERFACE = "org.freedesktop.impl.portal.Session";
const char* const CONTROL_PATH = "/org/zuxa/test";
const char* const CONTROL_INTERFACE = "org.zuxa.test.FakeShortcuts";

// preferred keeps what the bind request asked for and is what Bound reports. trigger starts as a
// copy of it, can be altered by change_trigger, and is what the frontend receives as
// trigger_description.
struct Shortcut {
    std::string id, description, preferred, trigger;
};

// Set once in main before the filter is registered; the reply and signal helpers all send through
// it.
DBusConnection* bus = nullptr;
// Zero accepts a bind. Any other value declines it and is passed on unchanged as the response
// code.
dbus_uint32_t bind_answer = 0;
// Empty means no session is bound, in which case emit and change_trigger send no signal.
std::string session;  // the one session bound last
// Replaced as a whole by each accepted BindShortcuts, never merged with the earlier list. Closing
// the session leaves it in place.
std::vector<Shortcut> bound;
// Counts each Close call, including one for a session other than the bound one.
unsigned closed = 0;

// Adds one {sv} entry to an open a{sv} array. Containers must be closed innermost first, and
// libdbus takes the address of the char pointer for a string, hence the local variable text.
void append_string_entry(DBusMessageIter* dict, const char* key, const std::string& value) {
    DBusMessageIter entry, variant;
    const char* text = value.c_str();
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// Writes the a(sa{sv}) list at whatever position the caller's iterator stands: inside a variant
// for reply_response, or directly as a signal argument for change_trigger. With nothing bound it
// still writes a valid empty array.
void append_shortcuts(DBusMessageIter* into) {
    DBusMessageIter array;
    dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "(sa{sv})", &array);
    for (const Shortcut& s : bound) {
        DBusMessageIter item, dict;
        const char* id = s.id.c_str();
        // Structs and dict entries take a null signature in libdbus; only arrays and variants have
        // to name their contents.
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &item);
        dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &id);
        dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "{sv}", &dict);
        append_string_entry(&dict, "description", s.description);
        append_string_entry(&dict, "trigger_description", s.trigger);
        dbus_message_iter_close_container(&item, &dict);
        dbus_message_iter_close_container(&array, &item);
    }
    dbus_message_iter_close_container(into, &array);
}

// (u response, a{sv} results), the results holding the bound shortcuts when `with_shortcuts`.
void reply_response(DBusMessage* call, dbus_uint32_t response, bool with_shortcuts) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(reply, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response);
    // Opened even when no shortcuts are wanted, so that the reply keeps the signature ua{sv} and
    // merely carries an empty dictionary.
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    if (with_shortcuts) {
        DBusMessageIter entry, variant;
        const char* key = "shortcuts";
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        // This signature must match exactly what append_shortcuts writes; change the two together.
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa{sv})", &variant);
        append_shortcuts(&variant);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&args, &dict);
    // Sending only queues the message, and the loop in main writes it out. The connection holds
    // its own reference while the message is queued, so ours can be dropped at once.
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

// A method without results still needs a reply, or a caller that waits for one would block until
// its timeout.
void reply_empty(DBusMessage* call) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

// Reads the a{sv} at iter into a map without advancing iter itself. Values that are not strings
// are left out, and a repeated key keeps its last value. The strings are copied because libdbus
// returns pointers into the message.
std::map<std::string, std::string> string_dict(DBusMessageIter* iter) {
    std::map<std::string, std::string> out;
    DBusMessageIter dict;
    dbus_message_iter_recurse(iter, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
            const char* value = nullptr;
            dbus_message_iter_get_basic(&variant, &value);
            out[key] = value;
        }
        dbus_message_iter_next(&dict);
    }
    return out;
}

// Reads the arguments by position: request handle, session handle, then the array of shortcuts.
// Whatever follows the array is not read.
void bind_shortcuts(DBusMessage* call) {
    DBusMessageIter args;
    dbus_message_iter_init(call, &args);
    dbus_message_iter_next(&args);  // the request handle
    const char* session_handle = nullptr;
    dbus_message_iter_get_basic(&args, &session_handle);
    dbus_message_iter_next(&args);
    std::vector<Shortcut> asked;
    DBusMessageIter array;
    dbus_message_iter_recurse(&args, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        DBusMessageIter item;
        dbus_message_iter_recurse(&array, &item);
        const char* id = nullptr;
        dbus_message_iter_get_basic(&item, &id);
        dbus_message_iter_next(&item);
        auto properties = string_dict(&item);
        // A missing property becomes an empty string through operator[]. The preferred trigger is
        // stored twice, so a shortcut starts with exactly the trigger it asked for.
        asked.push_back({id, properties["description"], properties["preferred_trigger"],
                         properties["preferred_trigger"]});
        dbus_message_iter_next(&array);
    }
    // A declined bind leaves the earlier session and list untouched. With bind_answer 1 the reply
    // is response 1 and an empty dictionary; with 0 it is response 0 and the list just stored, so
    // the assignment must come before the reply.
    if (bind_answer == 0) {
        session = session_handle;
        bound = asked;
    }
    reply_response(call, bind_answer, bind_answer == 0);
}

// Sends Activated or Deactivated with the arguments session, shortcut id, timestamp and options.
// The id is not looked up in bound, so a test can also name a shortcut that was never bound.
void emit(const char* member, const std::string& id) {
    if (session.empty()) return;
    DBusMessage* signal = dbus_message_new_signal(IMPL_PATH, IMPL_INTERFACE, member);
    DBusMessageIter args, dict;
    const char* path = session.c_str();
    const char* shortcut = id.c_str();
    const dbus_uint64_t timestamp = 0;
    dbus_message_iter_init_append(signal, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &shortcut);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT64, &timestamp);
    // The options stay empty, but the array has to be present for the signal to have its full
    // signature osta{sv}.
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_close_container(&args, &dict);
    dbus_connection_send(bus, signal, nullptr);
    dbus_message_unref(signal);
}

// The list is updated first because the signal carries all bound shortcuts, not just the altered
// one. If "a" was bound with F1 and is changed to F5, the signal shows F5 while Bound still
// reports F1. An unknown id alters nothing, yet the signal is still sent when a session is bound.
void change_trigger(const std::string& id, const std::string& trigger) {
    for (Shortcut& s : bound)
        if (s.id == id) s.trigger = trigger;
    if (session.empty()) return;
    DBusMessage* signal = dbus_message_new_signal(IMPL_PATH, IMPL_INTERFACE, "ShortcutsChanged");
    DBusMessageIter args;
    const char* path = session.c_str();
    dbus_message_iter_init_append(signal, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_OBJECT_PATH, &path);
    append_shortcuts(&args);
    dbus_connection_send(bus, signal, nullptr);
    dbus_message_unref(signal);
}

// Answers Get for whichever property was asked, without reading the name, since version is the
// only one offered. The number is wrapped in a variant, as Properties.Get returns one.
void reply_version(DBusMessage* call) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter args, variant;
    const dbus_uint32_t version = 1;
    dbus_message_iter_init_append(reply, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "u", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &version);
    dbus_message_iter_close_container(&args, &variant);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

// The GetAll form of reply_version; the number must be the same in both.
void reply_all_properties(DBusMessage* call) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter args, dict, entry, variant;
    const char* key = "version";
    const dbus_uint32_t version = 1;
    dbus_message_iter_init_append(reply, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "u", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &version);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
    dbus_message_iter_close_container(&args, &dict);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

void reply_string(DBusMessage* call, const std::string& text) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* value = text.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

void reply_error(DBusMessage* call, const char* what) {
    DBusMessage* reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, what);
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

// Runs as a connection filter, so it sees each incoming message before any object path handler.
// Signals and replies are passed on to libdbus, while method calls are answered here. Calls are
// matched by interface and member only; the path matters just for Close.
DBusHandlerResult handle(DBusConnection*, DBusMessage* message, void*) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* member = dbus_message_get_member(message);
    const char* path = dbus_message_get_path(message);
    std::printf("%s %s\n", path ? path : "", member ? member : "");
    // Standard output is usually fully buffered when it is a pipe, so without the flush a test
    // reading the log would see lines late.
    std::fflush(stdout);
    const char* a = nullptr;
    const char* b = nullptr;
    if (dbus_message_is_method_call(message, IMPL_INTERFACE, "CreateSession")) {
        // The new session is not remembered here; session is set only by an accepted
        // BindShortcuts.
        reply_response(message, 0, false);
    } else if (dbus_message_is_method_call(message, IMPL_INTERFACE, "BindShortcuts")) {
        bind_shortcuts(message);
    } else if (dbus_message_is_method_call(message, IMPL_INTERFACE, "ListShortcuts")) {
        reply_response(message, 0, true);
    } else if (dbus_message_is_method_call(message, SESSION_INTERFACE, "Close")) {
        // Closing some other session must not silence the bound one, so only a matching path
        // clears it.
        if (path && session == path) session.clear();
        ++closed;
        reply_empty(message);
    } else if (dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "Get")) {
        reply_version(message);
    } else if (dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "GetAll")) {
        reply_all_properties(message);
    } else if (dbus_message_is_method_call(message, CONTROL_INTERFACE, "SetBindAnswer")) {
        // Written straight into the global that the next BindShortcuts reads.
        dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &bind_answer, DBUS_TYPE_INVALID);
        reply_empty(message);
    } else if (dbus_message_is_method_call(message, CONTROL_INTERFACE, "Press") &&
               dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &a, DBUS_TYPE_INVALID)) {
        emit("Activated", a);
        reply_empty(message);
    } else if (dbus_message_is_method_call(message, CONTROL_INTERFACE, "Release") &&
               dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &a, DBUS_TYPE_INVALID)) {
        emit("Deactivated", a);
        reply_empty(message);
    } else if (dbus_message_is_method_call(message, CONTROL_INTERFACE, "ChangeTrigger") &&
               dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &a, DBUS_TYPE_STRING, &b,
                                     DBUS_TYPE_INVALID)) {
        change_trigger(a, b);
        reply_empty(message);
    } else if (dbus_message_is_method_call(message, CONTROL_INTERFACE, "Bound")) {
        std::string text;
        for (const Shortcut& s : bound)
            text += s.id + "|" + s.description + "|" + s.preferred + "\n";
        // Once the session is closed the answer is empty, although bound still holds the list.
        reply_string(message, session.empty() ? std::string() : text);
    } else if (dbus_message_is_method_call(message, CONTROL_INTERFACE, "Closed")) {
        DBusMessage* reply = dbus_message_new_method_return(message);
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &closed, DBUS_TYPE_INVALID);
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
    } else {
        // Press, Release and ChangeTrigger with arguments of the wrong types end up here too,
        // because reading the arguments is part of their conditions.
        reply_error(message, "not a method of the fake GlobalShortcuts back end");
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS_NAME\n", argv[0]);
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error.message);
        return 1;
    }
    // Registered before the name is requested, so no call sent to that name can be dispatched
    // without the handler.
    dbus_connection_add_filter(bus, handle, nullptr, nullptr);
    // Without queueing, a name that is already taken fails at once instead of leaving the process
    // waiting behind the current owner.
    if (dbus_bus_request_name(bus, argv[1], DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "cannot own %s\n", argv[1]);
        return 1;
    }
    // Printed only once the name is owned, so whoever started the process can wait for this line
    // before making calls.
    std::printf("ready\n");
    std::fflush(stdout);
    // The timeout of -1 blocks until there is traffic. Each round also writes out the replies and
    // signals queued by the handler.
    while (dbus_connection_read_write_dispatch(bus, -1)) {
    }
    return 0;
}
