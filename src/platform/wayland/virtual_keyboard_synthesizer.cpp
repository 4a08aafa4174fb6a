/*
 * Types text, presses keys and turns the wheel through requests on one Wayland connection that the
 * synthesizer owns. The constructor connects, collects the globals in a first round trip and then
 * creates the virtual devices. Each input method takes the mutex and runs the fail-safe check
 * before it sends anything. Text and keys become keysyms, cut into runs that fit one generated
 * keymap; the current keymap is reused when it already holds a run. A round trip closes each run,
 * so a silent or dropped compositor surfaces as an InputError.
 */
#include "platform/wayland/virtual_keyboard_synthesizer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/backend_log.h"
#include "platform/wayland/character_keymap.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland/wayland_connection.h"
#include "text/utf8.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace zuxa::platform {

namespace {

// One notch of the wheel as libinput reports it, in the axis's units.
constexpr double NOTCH_DISTANCE = 15.0;
const char* const COMPOSITOR = "the Wayland compositor";

void handle_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version) {
    static_cast<VirtualKeyboardSynthesizer*>(data)->on_global(registry, name, interface, version);
}

// Globals that go away are ignored, but the listener still needs this entry: libwayland aborts on
// an event whose handler is null.
void handle_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {handle_global, handle_global_remove};

// The keymap as the protocol takes it: a file the compositor maps, with its closing NUL.
int keymap_file(const std::string& text) {
    const int fd = memfd_create("zuxa-keymap", MFD_CLOEXEC);
    if (fd < 0) throw InputError("no memory for a keymap");
    // The size counts the closing NUL, which c_str() supplies: a text of 1000 bytes makes a file
    // of 1001, the size _use_keymap announces.
    const std::size_t size = text.size() + 1;
    std::size_t written = 0;
    while (written < size) {
        // write may take only part of the text, so the loop goes on from where it stopped. On
        // success the descriptor belongs to the caller.
        const ssize_t n = ::write(fd, text.c_str() + written, size - written);
        if (n <= 0) {
            ::close(fd);
            throw InputError("no memory for a keymap");
        }
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace

std::unique_ptr<InputSynthesizer> create_virtual_keyboard_synthesizer() {
    return std::make_unique<VirtualKeyboardSynthesizer>();
}

VirtualKeyboardSynthesizer::VirtualKeyboardSynthesizer() {
    display_ = wl_display_connect(nullptr);
    if (!display_) throw InputError("the Wayland compositor cannot be reached");
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
    // A constructor that throws gets no destructor call, so the raw Wayland handles must be
    // released here before the exception leaves.
    const auto fail = [this](const std::string& why) {
        _disconnect();
        throw InputError(why);
    };
    const auto answered = [&](const char* what, const char* broken) {
        try {
            typing_roundtrip(display_, COMPOSITOR, what, broken);
        } catch (const InputError& error) {
            fail(error.what());
        }
    };
    // on_global runs inside this round trip, so the manager and seat members can be judged only
    // after it.
    answered("listing what it offers", "the Wayland compositor closed the connection");
    if (!keyboard_manager_) {
        fail(
            "this compositor offers no way to type for other programs (no "
            "zwp_virtual_keyboard_manager_v1)");
    }
    if (!seat_) fail("the Wayland compositor has no seat to type on");
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager_, seat_);
    // At once, as a mouse plugged in: windows ask for the seat's pointer when it has one.
    if (pointer_manager_) {
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager_, seat_);
    }
    if (!corner_globals_.complete()) {
        log_backend(
            "The fail-safe cannot see the pointer on the Wayland virtual keyboard: this compositor "
            "lets no program watch the top-left corner (no zwlr_layer_shell_v1)");
    }
    // A compositor that keeps the keyboard to trusted programs says so by closing the connection.
    answered("plugging in the virtual keyboard",
             "the Wayland compositor refused a virtual keyboard to this program");
    try {
        if (failsafe_enabled()) _watch_corner();
    } catch (const InputError& error) {
        fail(error.what());
    }
}

// Only with the fail-safe on: the corner's surface takes the clicks on that one pixel.
void VirtualKeyboardSynthesizer::_watch_corner() {
    // Called again before each input while the fail-safe is on, so it returns at once when the
    // watcher exists. That also covers a fail-safe switched on after construction.
    if (corner_ || !corner_globals_.complete()) return;
    corner_ = std::make_unique<CornerWatcher>(registry_, corner_globals_);
    // The first round trip brings the compositor's placement, the second maps the surface.
    _sync("watching the top-left corner");
    _sync("watching the top-left corner");
}

VirtualKeyboardSynthesizer::~VirtualKeyboardSynthesizer() {
    _disconnect();
}

// Releases the objects before the connection they live on, and the corner watcher before the
// registry it was given. A null display_ marks the work as done, so a second call does nothing.
void VirtualKeyboardSynthesizer::_disconnect() {
    if (!display_) return;
    corner_.reset();
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (pointer_manager_) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager_);
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (keyboard_manager_) zwp_virtual_keyboard_manager_v1_destroy(keyboard_manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    // Requests are only buffered until a flush, so the destroy requests are pushed out before the
    // socket closes.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
    display_ = nullptr;
    pointer_ = nullptr;
    pointer_manager_ = nullptr;
    keyboard_ = nullptr;
    keyboard_manager_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
}

void VirtualKeyboardSynthesizer::on_global(wl_registry* registry, std::uint32_t name,
                                           const char* interface, std::uint32_t version) {
    // With several seats the first one is kept, and its name is noted for the corner watcher, so
    // both work on the same seat.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
        seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        corner_globals_.seat = name;
    } else if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        corner_globals_.compositor = name;
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        corner_globals_.shm = name;
    } else if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) {
        corner_globals_.layer_shell = name;
        corner_globals_.layer_shell_version = version;
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        keyboard_manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        pointer_manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface,
                             std::min<std::uint32_t>(version, 1)));
    }
}

std::uint32_t VirtualKeyboardSynthesizer::_now_ms() const {
    using namespace std::chrono;
    // The steady clock keeps event times from jumping back when the system time is changed. The
    // cut to 32 bits wraps after about 49.7 days.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void VirtualKeyboardSynthesizer::_sync(const char* what) {
    typing_roundtrip(display_, COMPOSITOR, what);
}

void VirtualKeyboardSynthesizer::_check_failsafe() {
    // Nothing is sent to a compositor that does not answer: keys queued for a stopped one would
    // reach the window long after the text was given up as not typed.
    _sync("checking that it answers");
    if (!failsafe_enabled()) return;
    _watch_corner();
    if (!corner_) return;
    if (corner_->pointer_in_corner()) {
        throw FailSafeError(
            "Fail-safe triggered: the mouse pointer is in the top-left corner (0, 0)");
    }
}

void VirtualKeyboardSynthesizer::_use_keymap(const std::vector<std::uint32_t>& keysyms) {
    if (keymap_ && keymap_->holds(keysyms)) return;
    auto keymap = std::make_unique<CharacterKeymap>(keysyms);
    const int fd = keymap_file(keymap->text());
    // The size must match the file, closing NUL included. libwayland duplicates the descriptor
    // when the request is queued, so ours can be closed straight after.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(keymap->text().size() + 1));
    ::close(fd);
    keymap_ = std::move(keymap);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
}

void VirtualKeyboardSynthesizer::_key(std::uint32_t key, bool press) {
    zwp_virtual_keyboard_v1_key(
        keyboard_, _now_ms(), key,
        press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// Takes the longest run of keysyms whose distinct members fit one keymap, types it, and starts
// again behind it. Repeats cost no room: if MAX_KEYSYMS were 2, the keysyms a b a c would go out
// as a b a and then c.
void VirtualKeyboardSynthesizer::_send_keysyms(const std::vector<std::uint32_t>& keysyms,
                                               bool with_control) {
    std::size_t start = 0;
    while (start < keysyms.size()) {
        // As many keysyms as one keymap holds.
        std::vector<std::uint32_t> distinct;
        std::size_t end = start;
        for (; end < keysyms.size(); ++end) {
            if (std::find(distinct.begin(), distinct.end(), keysyms[end]) == distinct.end()) {
                if (distinct.size() == CharacterKeymap::MAX_KEYSYMS) break;
                distinct.push_back(keysyms[end]);
            }
        }
        _use_keymap(distinct);
        // Control goes down both as a key and as a modifier mask, since the protocol leaves
        // modifier state to the client. The release takes the two back in reverse order.
        if (with_control) {
            _key(keymap_->control_key(), true);
            zwp_virtual_keyboard_v1_modifiers(keyboard_, CharacterKeymap::CONTROL_MASK, 0, 0, 0);
        }
        for (std::size_t i = start; i < end; ++i) {
            // The dereference relies on _use_keymap having just made sure that keymap_ holds each
            // keysym of this run.
            const std::uint32_t key = *keymap_->key_for(keysyms[i]);
            _key(key, true);
            _key(key, false);
        }
        if (with_control) {
            zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
            _key(keymap_->control_key(), false);
        }
        // Waiting after each run means a keymap is replaced only once the compositor has handled
        // the keys typed with it.
        _sync("typing");
        start = end;
    }
}

void VirtualKeyboardSynthesizer::type_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    const std::u32string chars = text::decode_utf8(utf8);
    std::vector<std::uint32_t> keysyms;
    keysyms.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        // A CR LF pair must give one line break, so its CR is dropped and the LF goes on; a lone
        // CR is kept.
        if (cp == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
        // Other control characters and DEL are dropped: an ESC (0x1B) in the text is skipped,
        // while a tab (0x09) passes.
        if ((cp < 0x20 && cp != U'\n' && cp != U'\r' && cp != U'\t') || cp == 0x7F) continue;
        const std::uint32_t keysym = keysym_for_character(cp);
        if (keysym != XKB_KEY_NoSymbol) keysyms.push_back(keysym);
    }
    _send_keysyms(keysyms, false);
}

void VirtualKeyboardSynthesizer::press_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    const std::uint32_t keysym = named_keysym(name);
    if (keysym == XKB_KEY_NoSymbol) throw InputError("unknown key name \"" + name + "\"");
    _send_keysyms({keysym}, false);
}

void VirtualKeyboardSynthesizer::press_copy() {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    _send_keysyms({XKB_KEY_c}, true);
}

void VirtualKeyboardSynthesizer::scroll(int amount) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    if (amount == 0) return;
    if (!pointer_manager_) {
        throw InputError(
            "this compositor offers no way to scroll for other programs (no "
            "zwlr_virtual_pointer_manager_v1)");
    }
    // Widened before the negation, so the lowest int does not overflow where long is wider than
    // int.
    const long magnitude = amount < 0 ? -static_cast<long>(amount) : amount;
    // 120 units make a notch, rounded to the nearest with at least one: 30 gives (30 + 60) / 120 =
    // 0, raised to 1; 179 gives 1 and 180 gives 2.
    const long notches = std::max<long>(1, (magnitude + 60) / 120);
    // Wayland's axis grows downwards; ours grows upwards, as the wheel's buttons 4 and 5 do.
    const int direction = amount > 0 ? -1 : 1;
    // Each notch gets a frame of its own, which groups source, distance and step into one wheel
    // event. An amount of 240 sends two frames of -15.0 each.
    for (long i = 0; i < notches; ++i) {
        zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer_, _now_ms(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                              wl_fixed_from_double(direction * NOTCH_DISTANCE),
                                              direction);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }
    _sync("scrolling");
}

}  // namespace zuxa::platform
