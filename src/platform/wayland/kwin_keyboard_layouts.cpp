/*
 * Asks KWin over the session bus which keyboard layout is active. The constructor opens a private
 * connection or, failing that, leaves bus_ null and the reason in unavailable_; it does not throw
 * for an unreachable bus. active_layout then makes one blocking call each time, returning the
 * index or nothing, and updates the reason to match.
 */
#include "platform/wayland/kwin_keyboard_layouts.h"

#include <dbus/dbus.h>

#include "platform/input_synthesizer.h"
#include "platform/wayland/session_bus.h"

namespace zuxa::platform {

namespace {

const char* const SERVICE = "org.kde.keyboard";
const char* const PATH = "/Layouts";
const char* const INTERFACE = "org.kde.KeyboardLayouts";
// Asked before every text: KWin answers at once, and a stuck bus must not hold typing long.
constexpr int CALL_TIMEOUT_MS = 1000;

}  // namespace

KWinKeyboardLayouts::KWinKeyboardLayouts() {
    dbus_threads_init_default();
    std::string address;
    try {
        address = session_bus_address();
    } catch (const InputError& error) {
        unavailable_ = error.what();
        return;
    }
    DBusError error;
    dbus_error_init(&error);
    bus_ = dbus_connection_open_private(address.c_str(), &error);
    // A connection must register before the bus passes its calls on. A failed one is closed and
    // dropped here, then reported by the branch below.
    if (bus_ && !dbus_bus_register(bus_, &error)) {
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
        bus_ = nullptr;
    }
    if (!bus_) {
        unavailable_ = std::string("cannot reach the session bus (") +
                       (error.message ? error.message : "no answer") + ")";
        dbus_error_free(&error);
        return;
    }
    // With this on, libdbus would end the whole process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(bus_, FALSE);
}

KWinKeyboardLayouts::~KWinKeyboardLayouts() {
    if (!bus_) return;
    // A private connection has to be closed by its owner before the last reference goes.
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
}

std::optional<std::uint32_t> KWinKeyboardLayouts::active_layout() {
    // The constructor's reason stays in unavailable_.
    if (!bus_) return std::nullopt;
    DBusMessage* call = dbus_message_new_method_call(SERVICE, PATH, INTERFACE, "getLayout");
    if (!call) {
        unavailable_ = "out of memory";
        return std::nullopt;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(bus_, call, CALL_TIMEOUT_MS, &error);
    dbus_message_unref(call);
    if (!reply) {
        // KWin offers the service only while the user has two layouts or more.
        const bool one_layout = error.name && std::string(error.name) == DBUS_ERROR_SERVICE_UNKNOWN;
        // The text is copied before dbus_error_free releases it; a lone layout leaves no reason,
        // as it counts as an answer.
        unavailable_ = one_layout ? "" : error.message ? error.message : "no answer";
        dbus_error_free(&error);
        if (one_layout) return 0;
        return std::nullopt;
    }
    dbus_uint32_t index = 0;
    const bool read =
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &index, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    // A reply of another type ends up here, with index unset.
    if (!read) {
        unavailable_ = std::string(SERVICE) + " answered getLayout without a layout";
        return std::nullopt;
    }
    unavailable_.clear();
    return index;
}

}  // namespace zuxa::platform
