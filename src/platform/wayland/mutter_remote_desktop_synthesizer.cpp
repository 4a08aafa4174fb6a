/*
 * Types text, taps keys and scrolls by calling methods on a session object that Mutter's
 * remote-desktop service creates over D-Bus. The constructor opens the bus, creates and starts the
 * session, taps one Shift and only then reads the seat's keymap. Each public request holds mutex_,
 * turns its input into keysyms or wheel steps and sends them as blocking calls through _call,
 * which turns a failure into an InputError. _close undoes the setup, both from the destructor and
 * from a constructor that fails halfway.
 */
#include "platform/wayland/mutter_remote_desktop_synthesizer.h"

#include <dbus/dbus.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>

#include "platform/linux/portal_session.h"
#include "platform/wayland/character_keymap.h"
#include "platform/wayland/seat_keymap.h"
#include "platform/wayland/session_bus.h"
#include "platform/wayland/wayland_backend.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

// Serves both as the bus name and, for CreateSession, as the interface name; calls on the session
// use SESSION_INTERFACE instead.
const char* const SERVICE = "org.gnome.Mutter.RemoteDesktop";
const char* const SERVICE_PATH = "/org/gnome/Mutter/RemoteDesktop";
const char* const SESSION_INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session";
// Mutter answers at once; a bus that stays silent this long has lost it.
constexpr int CALL_TIMEOUT_MS = 5000;
constexpr std::uint32_t VERTICAL_AXIS = 0;

// Frees a message at the end of a scope.
struct MessageRef {
    // Owned by this struct; null is allowed and frees nothing.
    DBusMessage* message;
    ~MessageRef() {
        if (message) dbus_message_unref(message);
    }
};

}  // namespace

std::unique_ptr<InputSynthesizer> create_mutter_remote_desktop_synthesizer() {
    return std::make_unique<MutterRemoteDesktopSynthesizer>();
}

MutterRemoteDesktopSynthesizer::MutterRemoteDesktopSynthesizer() {
    // Lets libdbus be used from several threads; calling it again does no harm.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    const std::string address = session_bus_address();
    // Private: the session is ours alone and ends when we close it.
    bus_ = dbus_connection_open_private(address.c_str(), &error);
    // A connection opened by address has to register with the bus before it can call services. A
    // private one must also be closed before its last reference goes, hence the close and the
    // unref.
    if (bus_ && !dbus_bus_register(bus_, &error)) {
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
        bus_ = nullptr;
    }
    if (!bus_) {
        // Copied first, because dbus_error_free releases the text that error.message points to.
        const std::string why = error.message ? error.message : "no answer";
        dbus_error_free(&error);
        throw InputError("cannot reach the session bus (" + why + ")");
    }
    // With this on, libdbus would end the whole process when the bus goes away; here the next call
    // fails with an InputError instead.
    dbus_connection_set_exit_on_disconnect(bus_, FALSE);
    try {
        MessageRef reply{
            _call(dbus_message_new_method_call(SERVICE, SERVICE_PATH, SERVICE, "CreateSession"),
                  "creating a remote-desktop session")};
        const char* path = nullptr;
        if (!dbus_message_get_args(reply.message, nullptr, DBUS_TYPE_OBJECT_PATH, &path,
                                   DBUS_TYPE_INVALID)) {
            throw InputError("GNOME's remote desktop answered CreateSession without a session");
        }
        // path points into the reply, so it is copied while reply still holds the message.
        session_ = path;
        MessageRef started{_session_call("Start")};
        // The session's keyboard is plugged in by its first key, which Mutter may drop: a lone
        // Shift, which types nothing. A seat that had no keyboard has one now, and its keymap.
        _tap(XKB_KEY_Shift_L);
        // The keys are checked against the keymap the compositor gives its windows.
        keymap_ = std::make_unique<SeatKeymap>();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connection and a
        // session already created are given up here.
        _close();
        throw;
    }
}

MutterRemoteDesktopSynthesizer::~MutterRemoteDesktopSynthesizer() {
    _close();
}

// Works on a half-built object and may run twice: bus_ is null after the first time, and Stop is
// sent only when CreateSession gave a path.
void MutterRemoteDesktopSynthesizer::_close() {
    keymap_.reset();
    if (!bus_) return;
    if (!session_.empty()) {
        DBusMessage* stop =
            dbus_message_new_method_call(SERVICE, session_.c_str(), SESSION_INTERFACE, "Stop");
        // No answer is awaited. The flush pushes Stop out before the connection closes under it.
        dbus_connection_send(bus_, stop, nullptr);
        dbus_connection_flush(bus_);
        dbus_message_unref(stop);
    }
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
    bus_ = nullptr;
}

// The reply belongs to the caller, who holds it in a MessageRef. A null call is reported as out of
// memory, so callers can pass on a freshly made message without checking it.
DBusMessage* MutterRemoteDesktopSynthesizer::_call(DBusMessage* call, const char* what) {
    if (!call) throw InputError(std::string("out of memory ") + what);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(bus_, call, CALL_TIMEOUT_MS, &error);
    dbus_message_unref(call);
    if (!reply) {
        std::string why = error.message ? error.message : "no answer";
        // The bus gives this error when nobody owns the service name; its text is replaced by one
        // that names what is absent.
        if (error.name && std::string(error.name) == DBUS_ERROR_SERVICE_UNKNOWN) {
            why = "org.gnome.Mutter.RemoteDesktop is not on the session bus";
        }
        dbus_error_free(&error);
        throw InputError(std::string("GNOME's remote desktop failed ") + what + ": " + why);
    }
    return reply;
}

// The method name also serves as the description in the error, as in "failed Start: no answer".
DBusMessage* MutterRemoteDesktopSynthesizer::_session_call(const char* method) {
    return _call(dbus_message_new_method_call(SERVICE, session_.c_str(), SESSION_INTERFACE, method),
                 method);
}

void MutterRemoteDesktopSynthesizer::_keysym(std::uint32_t keysym, bool press) {
    DBusMessage* call = dbus_message_new_method_call(SERVICE, session_.c_str(), SESSION_INTERFACE,
                                                     "NotifyKeyboardKeysym");
    // libdbus reads arguments through pointers to its own 32-bit types; a C++ bool passed as
    // DBUS_TYPE_BOOLEAN would be read beyond its end.
    const dbus_uint32_t sym = keysym;
    const dbus_bool_t pressed = press ? TRUE : FALSE;
    if (call) {
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &sym, DBUS_TYPE_BOOLEAN, &pressed,
                                 DBUS_TYPE_INVALID);
    }
    MessageRef reply{_call(call, "sending a key")};
}

// Each half waits for its answer, so Mutter has answered the press before the release is sent.
void MutterRemoteDesktopSynthesizer::_tap(std::uint32_t keysym) {
    _keysym(keysym, true);
    _keysym(keysym, false);
}

// Works in two passes: every character is turned into a keysym first, and keys are sent only when
// none is missing. That is what makes "nothing was typed" in the error true.
void MutterRemoteDesktopSynthesizer::type_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    // Brings in a layout switch made since the last request, before any character is looked up.
    keymap_->refresh();
    const std::u32string chars = typed_characters(utf8);
    std::vector<std::uint32_t> keysyms;
    std::u32string missing;
    for (const char32_t cp : chars) {
        std::optional<std::uint32_t> keysym;
        if (cp == U'\n')
            keysym = XKB_KEY_Return;
        else if (cp == U'\t')
            keysym = XKB_KEY_Tab;
        else
            keysym = keymap_->keysym_for(cp);
        if (keysym) {
            keysyms.push_back(*keysym);
        } else if (missing.find(cp) == std::u32string::npos) {
            // Each missing character is listed once: for "a€b€" on a layout without the euro sign,
            // the message names € a single time.
            missing += cp;
        }
    }
    if (!missing.empty()) {
        std::string listed;
        for (const char32_t cp : missing) {
            if (!listed.empty()) listed += ' ';
            text::append_utf8(listed, cp);
        }
        throw InputError("the active keyboard layout has no key for " + listed +
                         ", so GNOME's remote desktop cannot type this text; nothing was typed");
    }
    for (const std::uint32_t keysym : keysyms) _tap(keysym);
}

void MutterRemoteDesktopSynthesizer::press_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    const std::uint32_t keysym = named_keysym(name);
    if (keysym == XKB_KEY_NoSymbol) throw InputError("unknown key name \"" + name + "\"");
    _tap(keysym);
}

// Control must not stay held when the c fails, so it is released before the error goes on. If that
// release throws too, its error replaces the first.
void MutterRemoteDesktopSynthesizer::press_copy() {
    std::lock_guard lock(mutex_);
    _keysym(XKB_KEY_Control_L, true);
    try {
        _tap(XKB_KEY_c);
    } catch (...) {
        _keysym(XKB_KEY_Control_L, false);
        throw;
    }
    _keysym(XKB_KEY_Control_L, false);
}

void MutterRemoteDesktopSynthesizer::scroll(int amount) {
    std::lock_guard lock(mutex_);
    // Without this, zero would be raised to one notch below and scroll down.
    if (amount == 0) return;
    // Widened before the sign changes, since negating the lowest int would overflow an int.
    const long magnitude = amount < 0 ? -static_cast<long>(amount) : amount;
    // Rounds to the nearest whole notch of 120, with at least one: 179 gives 1, 180 gives 2, and
    // 30 gives 1 instead of 0.
    const long notches = std::max<long>(1, (magnitude + 60) / 120);
    // Mutter's steps grow downwards; ours grow upwards, as the wheel's buttons 4 and 5 do.
    const dbus_int32_t steps = static_cast<dbus_int32_t>(amount > 0 ? -notches : notches);
    const dbus_uint32_t axis = VERTICAL_AXIS;
    DBusMessage* call = dbus_message_new_method_call(SERVICE, session_.c_str(), SESSION_INTERFACE,
                                                     "NotifyPointerAxisDiscrete");
    if (call) {
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &axis, DBUS_TYPE_INT32, &steps,
                                 DBUS_TYPE_INVALID);
    }
    MessageRef reply{_call(call, "scrolling")};
}

}  // namespace zuxa::platform
