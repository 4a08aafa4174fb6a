/*
 * Types text, presses keys and turns the wheel through KWin's fake-input protocol. The constructor
 * connects, binds what on_global is told of, authenticates, and sets up the keymap and layout
 * sources. Each public request then takes the mutex, runs _check_failsafe, queues its events and
 * ends with _sync; those that press keys first call _refresh_keymap, so that strokes are looked up
 * under the current layout and Caps Lock. Listener callbacks change the shared state while round
 * trips dispatch events, which is why a round trip comes before that state is read.
 */
#include "platform/wayland/kwin_fake_input_synthesizer.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "keystate-client-protocol.h"
#include "platform/backend_log.h"
#include "platform/wayland/character_keymap.h"
#include "platform/wayland/kwin_keyboard_layouts.h"
#include "platform/wayland/seat_keymap.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland/wayland_connection.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

// keyboard_key came with the fourth version; the earlier ones move the pointer only.
constexpr std::uint32_t KEYBOARD_VERSION = 4;
// What Plasma may show the user about the program that asks.
const char* const APPLICATION_NAME = "Zuxa";
const char* const REASON = "Types the text you dictate into the window that has the focus";
// One notch of the wheel as libinput reports it, in the axis's units.
constexpr double NOTCH_DISTANCE = 15.0;
// The last version's only addition is its destructor.
constexpr std::uint32_t KEYSTATE_VERSION = 4;
const char* const COMPOSITOR = "the Wayland compositor";

void handle_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version) {
    static_cast<KWinFakeInputSynthesizer*>(data)->on_global(registry, name, interface, version);
}

// Has to exist though it does nothing: libwayland aborts on an event whose listener slot is null.
void handle_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {handle_global, handle_global_remove};

void handle_key_state(void* data, org_kde_kwin_keystate*, std::uint32_t key, std::uint32_t state) {
    static_cast<KWinFakeInputSynthesizer*>(data)->on_key_state(key, state);
}

const org_kde_kwin_keystate_listener KEYSTATE_LISTENER = {handle_key_state};

}  // namespace

std::unique_ptr<InputSynthesizer> create_kwin_fake_input_synthesizer() {
    return std::make_unique<KWinFakeInputSynthesizer>();
}

KWinFakeInputSynthesizer::KWinFakeInputSynthesizer() {
    display_ = wl_display_connect(nullptr);
    if (!display_) throw InputError("the Wayland compositor cannot be reached");
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
    // A constructor that throws gets no destructor call, so the connection has to be taken down by
    // hand before the error leaves.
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
    // on_global runs inside this round trip, so a null fake_input_ afterwards means that the
    // compositor did not announce it.
    answered("listing what it offers", "the Wayland compositor closed the connection");
    if (!fake_input_) {
        fail(
            "this compositor offers no fake input to this program (no org_kde_kwin_fake_input; "
            "KWin offers it to the programs whose .desktop entry lists it in "
            "X-KDE-Wayland-Interfaces)");
    }
    if (fake_input_version_ < KEYBOARD_VERSION) {
        fail("KWin's fake input here has no keys (version " + std::to_string(fake_input_version_) +
             ", keys came with version 4)");
    }
    org_kde_kwin_fake_input_authenticate(fake_input_, APPLICATION_NAME, REASON);
    if (keystate_) {
        // The listener goes on before the states are asked for, and the answer arrives in the
        // round trip below; caps_lock_ is thus known before the first request.
        org_kde_kwin_keystate_add_listener(keystate_, &KEYSTATE_LISTENER, this);
        org_kde_kwin_keystate_fetchStates(keystate_);
    }
    answered("authenticating fake input", "KWin refused fake input to this program");
    try {
        // The keys are chosen from the keymap KWin gives its windows, which its fake keyboard
        // (plugged in by the bind above) types through.
        keymap_ = std::make_unique<SeatKeymap>();
        // An unreachable session bus does not fail the construction: the object keeps the reason,
        // and _refresh_keymap logs it.
        layouts_ = std::make_unique<KWinKeyboardLayouts>();
        if (!corner_globals_.complete()) {
            log_backend(
                "The fail-safe cannot see the pointer on KWin's fake input: this compositor lets "
                "no program watch the top-left corner (no zwlr_layer_shell_v1)");
        }
        // A fail-safe switched on later is caught up with in _check_failsafe.
        if (failsafe_enabled()) _watch_corner();
    } catch (const InputError& error) {
        fail(error.what());
    }
    // Not fatal: caps_lock_ simply stays false.
    if (!keystate_) {
        log_backend(
            "KWin's fake input types as if Caps Lock were off: KWin does not tell this program "
            "its state (no org_kde_kwin_keystate)");
    }
}

KWinFakeInputSynthesizer::~KWinFakeInputSynthesizer() {
    _disconnect();
}

// Serves both the destructor and a failed constructor, so any member may still be null. Clearing
// display_ at the end makes a second call stop at the check.
void KWinFakeInputSynthesizer::_disconnect() {
    layouts_.reset();
    keymap_.reset();
    if (!display_) return;
    // The watcher's proxies live on this display, so it has to go before the disconnect.
    corner_.reset();
    // Its destructor request came with version 4.
    if (keystate_ && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keystate_)) >= 4) {
        org_kde_kwin_keystate_destroy(keystate_);
    } else if (keystate_) {
        // An older object has no such request; only the client's side can be freed.
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keystate_));
    }
    if (fake_input_) org_kde_kwin_fake_input_destroy(fake_input_);
    if (registry_) wl_registry_destroy(registry_);
    // The destroy requests may still sit in the client's buffer, and the disconnect closes the
    // socket without sending them.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
    display_ = nullptr;
    keystate_ = nullptr;
    fake_input_ = nullptr;
    registry_ = nullptr;
}

// Can also run in later round trips, as the registry stays open. Of several fake inputs, keystates
// or seats the first is kept; for the other globals the last one announced counts.
void KWinFakeInputSynthesizer::on_global(wl_registry* registry, std::uint32_t name,
                                         const char* interface, std::uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !fake_input_) {
        // Binding above the announced version is a protocol error, and above 4 is not needed: an
        // announced 5 is bound as 4, while a 3 stays 3 and is refused by the constructor.
        fake_input_version_ = std::min<std::uint32_t>(version, KEYBOARD_VERSION);
        fake_input_ = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
            registry, name, &org_kde_kwin_fake_input_interface, fake_input_version_));
    } else if (std::strcmp(interface, org_kde_kwin_keystate_interface.name) == 0 && !keystate_) {
        keystate_ = static_cast<org_kde_kwin_keystate*>(
            wl_registry_bind(registry, name, &org_kde_kwin_keystate_interface,
                             std::min<std::uint32_t>(version, KEYSTATE_VERSION)));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !corner_globals_.seat) {
        // Only the names are noted here; CornerWatcher gets them once the fail-safe needs it. A
        // name of 0 counts as not announced.
        corner_globals_.seat = name;
    } else if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        corner_globals_.compositor = name;
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        corner_globals_.shm = name;
    } else if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) {
        corner_globals_.layer_shell = name;
        corner_globals_.layer_shell_version = version;
    }
}

// Reports on other keys are ignored, and any state but locked counts as Caps Lock off.
void KWinFakeInputSynthesizer::on_key_state(std::uint32_t key, std::uint32_t state) {
    if (key == ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK) {
        caps_lock_ = state == ORG_KDE_KWIN_KEYSTATE_STATE_LOCKED;
    }
}

void KWinFakeInputSynthesizer::_refresh_keymap() {
    // KWin tells every change of the lock keys as it happens: one round trip brings them.
    if (keystate_) _sync("reading Caps Lock");
    keymap_->refresh();
    keymap_->set_caps_lock(caps_lock_);
    // Tests whether there is an answer, not its value: layout 0 is the first layout and valid.
    if (const auto layout = layouts_->active_layout()) {
        keymap_->on_group(*layout);
    } else if (layouts_->unavailable() != layouts_said_) {
        // Remembering the reason keeps the log to one line while it stays the same, instead of one
        // for each text typed.
        layouts_said_ = layouts_->unavailable();
        log_backend(
            "KWin's fake input types with the keyboard layout it last knew (the first at "
            "start): KWin does not say which one is active (" +
            layouts_said_ + ")");
    }
}

// Only with the fail-safe on: the corner's surface takes the clicks on that one pixel.
void KWinFakeInputSynthesizer::_watch_corner() {
    // Makes repeated calls cheap, and lets a later one succeed if the missing globals have been
    // announced since.
    if (corner_ || !corner_globals_.complete()) return;
    corner_ = std::make_unique<CornerWatcher>(registry_, corner_globals_);
    // The first round trip brings the compositor's placement, the second maps the surface.
    _sync("watching the top-left corner");
    _sync("watching the top-left corner");
}

// Comes first in each public request, with the mutex held, so that a stopped compositor or a
// pointer in the corner ends it before any input is queued.
void KWinFakeInputSynthesizer::_check_failsafe() {
    // Nothing is sent to a compositor that does not answer: keys queued for a stopped one would
    // reach the window long after the text was given up as not typed.
    _sync("checking that it answers");
    if (!failsafe_enabled()) return;
    _watch_corner();
    // Still null when the compositor lacks what the watcher binds; the request then goes on
    // without a corner to check.
    if (!corner_) return;
    if (corner_->pointer_in_corner()) {
        throw FailSafeError(
            "Fail-safe triggered: the mouse pointer is in the top-left corner (0, 0)");
    }
}

void KWinFakeInputSynthesizer::_sync(const char* what) {
    typing_roundtrip(display_, "KWin", what);
}

void KWinFakeInputSynthesizer::_key(std::uint32_t key, bool press) {
    org_kde_kwin_fake_input_keyboard_key(
        fake_input_, key, press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// Modifiers are released in reverse, so that they nest and none stays held. For Control, Shift and
// c: Control down, Shift down, c down, c up, Shift up, Control up.
void KWinFakeInputSynthesizer::_tap(const KeyStroke& stroke) {
    for (const std::uint32_t modifier : stroke.modifiers) _key(modifier, true);
    _key(stroke.key, true);
    _key(stroke.key, false);
    for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it) {
        _key(*it, false);
    }
}

// Callers look up all their strokes before sending the first, so a key missing from the layout
// throws with nothing pressed.
KeyStroke KWinFakeInputSynthesizer::_stroke_for_keysym(std::uint32_t keysym) const {
    const auto stroke = keymap_->stroke_for_keysym(keysym);
    if (!stroke) {
        char name[64] = "";
        xkb_keysym_get_name(keysym, name, sizeof name);
        throw InputError(std::string("the active keyboard layout has no ") + name + " key");
    }
    return *stroke;
}

// Works in two passes: every character is turned into a stroke first, and keys go out only if none
// is missing. For "aяbя" on a layout without Cyrillic, a and b get strokes, я is listed once, and
// the call throws with nothing typed.
void KWinFakeInputSynthesizer::type_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    _refresh_keymap();
    std::vector<KeyStroke> strokes;
    std::u32string missing;
    for (const char32_t cp : typed_characters(utf8)) {
        std::optional<KeyStroke> stroke;
        // Line breaks and tabs are looked up as the Return and Tab keys, not as characters.
        if (cp == U'\n')
            stroke = keymap_->stroke_for_keysym(XKB_KEY_Return);
        else if (cp == U'\t')
            stroke = keymap_->stroke_for_keysym(XKB_KEY_Tab);
        else
            stroke = keymap_->stroke_for(cp);
        if (stroke) {
            strokes.push_back(*stroke);
        } else if (missing.find(cp) == std::u32string::npos) {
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
                         ", so KWin's fake input cannot type this text; nothing was typed");
    }
    for (const KeyStroke& stroke : strokes) _tap(stroke);
    // One round trip covers the whole text; waiting after each key would cost one per character.
    _sync("typing");
}

void KWinFakeInputSynthesizer::press_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    const std::uint32_t keysym = named_keysym(name);
    // Unknown names stop here, before the keymap is refreshed.
    if (keysym == XKB_KEY_NoSymbol) throw InputError("unknown key name \"" + name + "\"");
    _refresh_keymap();
    _tap(_stroke_for_keysym(keysym));
    _sync("pressing a key");
}

void KWinFakeInputSynthesizer::press_copy() {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    _refresh_keymap();
    // The shortcut is Control with the key of c as if Caps Lock were off: under it, the key of
    // c read through the lock would bring Shift, and Control+Shift+C is another shortcut.
    keymap_->set_caps_lock(false);
    KeyStroke copy = _stroke_for_keysym(XKB_KEY_c);
    // Puts the real lock state back, as only the lookup of c was to ignore it.
    keymap_->set_caps_lock(caps_lock_);
    // Control goes in front of any modifier c itself needs, so _tap presses it first and releases
    // it last.
    copy.modifiers.insert(copy.modifiers.begin(), _stroke_for_keysym(XKB_KEY_Control_L).key);
    _tap(copy);
    _sync("copying");
}

void KWinFakeInputSynthesizer::scroll(int amount) {
    std::lock_guard lock(mutex_);
    _check_failsafe();
    // A zero amount sends nothing, but the fail-safe has been checked by then.
    if (amount == 0) return;
    // Widened before the sign is flipped, since negating the smallest int would overflow an int.
    const long magnitude = amount < 0 ? -static_cast<long>(amount) : amount;
    // Rounds to the nearest notch of 120, with at least one so that a small amount still moves: 30
    // gives 1, 179 gives 1, 180 gives 2, 300 gives 3.
    const long notches = std::max<long>(1, (magnitude + 60) / 120);
    // Wayland's axis grows downwards; ours grows upwards, as the wheel's buttons 4 and 5 do.
    const double direction = amount > 0 ? -1.0 : 1.0;
    for (long i = 0; i < notches; ++i) {
        // Each notch is its own event: an amount of 240 sends two of -15, not one of -30.
        org_kde_kwin_fake_input_axis(fake_input_, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                     wl_fixed_from_double(direction * NOTCH_DISTANCE));
    }
    _sync("scrolling");
}

}  // namespace zuxa::platform
