/*
 * Turns text, key names, a copy command and scroll amounts into fake key and button events on one
 * X display connection. Key requests become a list of keysyms that _send_keysyms looks up in the
 * keymap snapshot from _keyboard, or binds to borrowed keycodes when the keymap has no key for
 * them. A background thread gives those keycodes back once requests have paused long enough. The
 * connection, the snapshot and the bindings are shared, so requests and the thread's work run
 * under mutex_, and the private helpers expect their caller to hold it.
 */
#include "platform/x11/xtest_input_synthesizer.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "platform/x11/temporary_key_bindings.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_keyboard.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

// The keysym that stands for a character: Latin-1 directly, everything else as a Unicode keysym.
KeySym keysym_for(char32_t cp) {
    // Both line-ending characters become Return; type_text drops the first half of a CR LF pair,
    // so that a pair gives one Return and not two.
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    // The Unicode keysym range is the code point with bit 24 set: the euro sign U+20AC becomes
    // 0x010020AC, while U+00E9 was returned above as plain 0xE9.
    return 0x01000000 | cp;
}

// Looks a key name up without regard to ASCII case, so "Enter" and "ENTER" both give XK_Return. An
// unknown name gives NoSymbol, which press_key turns into an InputError.
KeySym named_keysym(const std::string& name) {
    static const std::map<std::string, KeySym> NAMES = {{"enter", XK_Return},
                                                        {"return", XK_Return},
                                                        {"space", XK_space},
                                                        {"tab", XK_Tab},
                                                        {"backspace", XK_BackSpace},
                                                        {"escape", XK_Escape},
                                                        {"esc", XK_Escape},
                                                        {"delete", XK_Delete},
                                                        {"up", XK_Up},
                                                        {"down", XK_Down},
                                                        {"left", XK_Left},
                                                        {"right", XK_Right},
                                                        {"home", XK_Home},
                                                        {"end", XK_End},
                                                        {"pageup", XK_Page_Up},
                                                        {"pagedown", XK_Page_Down}};
    auto it = NAMES.find(text::to_lower_ascii(name));
    return it == NAMES.end() ? NoSymbol : it->second;
}

}  // namespace

std::unique_ptr<InputSynthesizer> create_xtest_input_synthesizer() {
    return std::make_unique<XTestInputSynthesizer>();
}

// The lambda holds the checker through a shared_ptr because a std::function must be copyable:
// copies of the check share one X11ActiveWindow, which lives as long as the last of them.
std::function<bool()> create_x11_active_window_check() {
    auto active = std::make_shared<X11ActiveWindow>();
    return [active] { return active->x_window_active(); };
}

// A constructor that throws gets no destructor call, so a display that was already opened has to
// be closed here before the XTest failure is thrown.
XTestInputSynthesizer::XTestInputSynthesizer() {
    display_ = open_display();
    if (!display_) {
        throw InputError("Synthetic input is not available: the X display cannot be opened");
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
        throw InputError(
            "Synthetic input is not available: the X server lacks the XTest "
            "extension");
    }
    // Told of every keymap change, ours included, so that the snapshot is taken only then.
    int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &xkb_opcode, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor)) {
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    } else {
        // Without the keyboard extension no map notices can be selected; the negative code makes
        // _keyboard take a new snapshot for every request.
        xkb_event_ = -1;
    }
    bindings_ = std::make_unique<TemporaryKeyBindings>(display_);
    // Started last, since the thread uses bindings_ and the other members as soon as it runs.
    restorer_ = std::thread([this] { _restorer_loop(); });
}

// The order matters: the thread is stopped and joined before the bindings it uses are destroyed,
// and the bindings and the snapshot, both built on display_, go before the connection closes.
XTestInputSynthesizer::~XTestInputSynthesizer() {
    {
        // Set under the mutex, so that the thread cannot check stop_, miss the notification and
        // then wait for good.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (restorer_.joinable()) restorer_.join();
    bindings_.reset();
    keyboard_.reset();
    if (display_) XCloseDisplay(display_);
}

// Empties the borrowed keycodes once no request has used them for a while.
void XTestInputSynthesizer::_restorer_loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (bindings_ && bindings_->active()) {
            // Worked out anew on each pass, so a request during the wait moves the moment on: with
            // requests ending at 0 ms and 300 ms, the restore comes due at 800 ms, not at 500 ms.
            const auto due = last_request_ + BINDINGS_KEPT;
            if (std::chrono::steady_clock::now() >= due) {
                // An exception that left the thread function would end the process, so a failed
                // restore is swallowed here.
                try {
                    bindings_->restore();
                } catch (const std::exception&) {
                }
                continue;
            }
            wake_.wait_until(lock, due);
        } else {
            // Nothing is borrowed, so there is no deadline: only _finish_request or the destructor
            // wakes the thread.
            wake_.wait(lock);
        }
    }
}

// Runs at the end of each input request with mutex_ still held. It restarts the idle period and
// wakes the thread, which may be waiting without a deadline although this request has just
// borrowed keycodes.
void XTestInputSynthesizer::_finish_request() {
    last_request_ = std::chrono::steady_clock::now();
    wake_.notify_all();
}

// Drains the event queue and returns the snapshot, rebuilt if needed. The reference is good only
// until the next call, which may replace the object, so callers keep mutex_ for as long as they
// use it.
const X11Keyboard& XTestInputSynthesizer::_keyboard() {
    // A change made before this reply has its notice in the queue once the reply is here.
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    bool changed = xkb_event_ < 0;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
            // Xlib keeps its own copy of the keymap; it has to be refreshed before the new
            // snapshot is built further down.
            XRefreshKeyboardMapping(&event.xmapping);
            changed = true;
        } else if (event.type == xkb_event_) {
            auto* xkb = reinterpret_cast<XkbEvent*>(&event);
            if (xkb->any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb->map);
            changed = true;
        }
    }
    // The snapshot ranks each key by the active group and reads levels with the locked
    // modifiers: a switch of either needs a new one.
    if (changed || !keyboard_ || keyboard_->group() != state.group ||
        keyboard_->locked_group() != state.locked_group ||
        keyboard_->base_group() != state.base_group ||
        keyboard_->locked_modifiers() != state.locked_mods) {
        // Dropped first, so that if building the new snapshot throws, keyboard_ is empty and the
        // next request tries again rather than using the stale one.
        keyboard_.reset();
        keyboard_ = std::make_unique<X11Keyboard>(display_);
    }
    return *keyboard_;
}

// Called before a request sends anything, so a triggered fail-safe leaves nothing half typed.
// XQueryPointer returns False when the pointer is on another screen, and that does not count as
// the corner.
void XTestInputSynthesizer::_check_failsafe() {
    if (!failsafe_enabled()) return;
    Window root_return, child;
    int root_x = -1, root_y = -1, win_x, win_y;
    unsigned int mask;
    if (XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y,
                      &win_x, &win_y, &mask) &&
        root_x == 0 && root_y == 0) {
        throw FailSafeError(
            "Fail-safe triggered: the mouse pointer is in the top-left corner (0, 0)");
    }
}

// Queued only: the request's keys go out together, which spares a write for every event.
void XTestInputSynthesizer::_key(KeyCode keycode, bool press) {
    // The last argument is a delay in milliseconds, not a timestamp: CurrentTime is 0, so the
    // server plays the event without waiting.
    if (!XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime)) {
        throw InputError("the X server refused a synthetic key event");
    }
}

// Polls the real key state until the modifiers are up or MODIFIER_RELEASE_WAIT has passed. mutex_
// stays held meanwhile, so other requests wait as well.
void XTestInputSynthesizer::_release_held_modifiers(const X11Keyboard& keyboard) {
    const auto& modifiers = keyboard.modifier_keycodes();
    auto held = [&] {
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<KeyCode> down;
        for (KeyCode kc : modifiers) {
            // XQueryKeymap fills 256 bits, one per keycode: keycode 50 is bit 2 of byte 6.
            if (keys[kc / 8] & (1 << (kc % 8))) down.push_back(kc);
        }
        return down;
    };
    const auto deadline = std::chrono::steady_clock::now() + MODIFIER_RELEASE_WAIT;
    std::vector<KeyCode> down = held();
    while (!down.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        down = held();
    }
    // Still held after the wait: release them, or typed letters would become shortcuts.
    for (KeyCode kc : down) _key(kc, false);
}

void XTestInputSynthesizer::_send_keysyms(const X11Keyboard& keyboard,
                                          const std::vector<unsigned long>& keysyms,
                                          unsigned int extra_modifiers) {
    // Comes before any key of the request, because a modifier the user still holds would combine
    // with what is typed.
    _release_held_modifiers(keyboard);
    TemporaryKeyBindings& bindings = *bindings_;
    bindings.forget_if_replaced(keyboard);

    // Caps Lock would change the case of letters: switched off for the request, then back on.
    const KeyCode caps = keyboard.keycode_of(XK_Caps_Lock);
    // Without a Caps Lock key in the keymap (keycode 0) there is nothing to press, so the lock is
    // left as it is.
    const bool caps_on = (keyboard.locked_modifiers() & LockMask) && caps != 0;
    if (caps_on) {
        _key(caps, true);
        _key(caps, false);
    }

    unsigned int held = 0;  // modifiers this request holds down right now
    // Sends only the differences between the modifiers held and those wanted, one bit at a time
    // from Shift (1) to Mod5 (128). For "ABc" on a plain Latin layout Shift goes down before A,
    // stays down for B and comes up before c.
    auto set_modifiers = [&](unsigned int wanted) {
        for (unsigned int bit = 1; bit <= Mod5Mask; bit <<= 1) {
            const bool want = wanted & bit, have = held & bit;
            if (want == have) continue;
            const KeyCode kc = keyboard.modifier_key(bit);
            if (kc == 0) continue;
            _key(kc, want);
            held = want ? held | bit : held & ~bit;
        }
    };

    // Our own bindings answer for the borrowed keycodes; the keymap snapshot for the rest.
    auto lookup = [&](KeySym sym) -> std::optional<KeyStroke> {
        if (auto bound = bindings.find(sym)) return bound;
        auto stroke = keyboard.find(sym);
        // The snapshot may show a keysym on a keycode that is borrowed. The binding there can
        // change, so such a match counts as no key at all.
        if (stroke && bindings.owns(stroke->keycode)) return std::nullopt;
        return stroke;
    };
    auto on_keyboard = [&](KeySym sym) {
        auto stroke = keyboard.find(sym);
        return stroke && !bindings.owns(stroke->keycode);
    };
    // Binds, in one change, the keysyms without a key from position `from` on, as many as fit.
    auto bind_missing_from = [&](size_t from) {
        // The batch counts distinct keysyms without a key, already bound ones included, while only
        // the unbound ones are passed as missing. With a capacity of 2 and the keyless keysyms X,
        // Y, X, Z, the first call takes X and Y; Z is bound by a second call when the loop below
        // reaches it.
        const size_t capacity = bindings.capacity(keyboard);
        std::vector<KeySym> batch, missing;
        for (size_t k = from; k < keysyms.size() && batch.size() < capacity; ++k) {
            if (on_keyboard(keysyms[k]) ||
                std::find(batch.begin(), batch.end(), keysyms[k]) != batch.end()) {
                continue;
            }
            batch.push_back(keysyms[k]);
            if (!bindings.find(keysyms[k])) missing.push_back(keysyms[k]);
        }
        if (missing.empty()) return;
        bindings.bind(keyboard, missing, std::set<KeySym>(batch.begin(), batch.end()));
    };

    // A keysym found only in another group of the keymap is typed in that group: the group is
    // part of each key event's state, so clients read it right without a keymap change.
    int typing_group = keyboard.group();
    auto set_group = [&](int group) {
        if (group == KeyStroke::ANY_GROUP || group == typing_group) return;
        const int count = keyboard.group_count();
        // The lock is added to the base group, modulo the group count, so the base is taken off
        // first. For group 0 with base 1 and 3 groups: -1 % 3 is -1, plus 3 is 2, and base 1 plus
        // lock 2 wraps to group 0. Adding count keeps the C++ remainder from being negative.
        const int lock = ((group - keyboard.base_group()) % count + count) % count;
        if (!XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(lock))) {
            throw InputError("the keyboard group could not be switched");
        }
        typing_group = group;
    };
    auto restore_group = [&] {
        if (typing_group == keyboard.group()) return;
        // Puts back the locked group of the snapshot, not the effective one, since the server adds
        // the base group itself. The result is not checked because this also runs while an
        // exception is being handled.
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(keyboard.locked_group()));
        XFlush(display_);
        typing_group = keyboard.group();
    };

    try {
        // Before the first key: a client reads the keymap when its first key arrives.
        bind_missing_from(0);
        for (size_t i = 0; i < keysyms.size(); ++i) {
            const KeySym sym = keysyms[i];
            std::optional<KeyStroke> stroke = lookup(sym);
            if (!stroke) {
                // Reached when the text needs more keysyms than one batch holds. The next batch
                // starts at this position, so keysyms already typed no longer claim a keycode.
                bind_missing_from(i);
                stroke = lookup(sym);
                // Still nothing after binding, for example with a capacity of 0. What was typed
                // before this keysym stays typed.
                if (!stroke) {
                    char code[32];
                    std::snprintf(code, sizeof code, "keysym 0x%lx", sym);
                    throw InputError(std::string("no free keycode to type ") + code);
                }
            }
            set_group(stroke->group);
            set_modifiers(stroke->modifiers | extra_modifiers);
            _key(stroke->keycode, true);
            _key(stroke->keycode, false);
            bindings.note_typed(sym);
        }
        set_modifiers(0);
        restore_group();
    } catch (...) {
        // Undoes modifiers, group and Caps Lock before rethrowing, or the user's keyboard would
        // stay in the request's state. A second refusal is swallowed here, and Caps Lock is
        // pressed without _key, so that the first error is the one that reaches the caller.
        try {
            set_modifiers(0);
        } catch (...) {
        }
        restore_group();
        if (caps_on) {
            XTestFakeKeyEvent(display_, caps, True, CurrentTime);
            XTestFakeKeyEvent(display_, caps, False, CurrentTime);
        }
        XFlush(display_);
        bindings.note_flushed();
        throw;
    }
    if (caps_on) {
        _key(caps, true);
        _key(caps, false);
    }
    // Waits until the server has processed the queued events, and only then are the bindings told
    // that the keys are out.
    XSync(display_, False);
    bindings.note_flushed();
}

void XTestInputSynthesizer::type_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    // Declared after the lock and so destroyed before it: _finish_request runs with mutex_ held,
    // also when the request throws. The other input requests use the same pattern.
    struct Done {
        XTestInputSynthesizer* self;
        ~Done() { self->_finish_request(); }
    } done{this};
    _check_failsafe();
    const std::u32string chars = text::decode_utf8(utf8);
    std::vector<unsigned long> keysyms;
    keysyms.reserve(chars.size());
    const X11Keyboard& keyboard = _keyboard();
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        if (cp == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
        // Other control characters and DEL are dropped, as they have no key that types them.
        if ((cp < 0x20 && cp != U'\n' && cp != U'\r' && cp != U'\t') || cp == 0x7F) continue;
        if (cp != U'\n' && cp != U'\r' && cp != U'\t') {
            // The layout is asked first because it may carry a character under a keysym other than
            // the one keysym_for computes, as with the older Cyrillic keysyms. Using that one
            // avoids a needless binding.
            if (const auto found = keyboard.find_character(cp)) {
                keysyms.push_back(found->first);
                continue;
            }
        }
        keysyms.push_back(keysym_for(cp));
    }
    _send_keysyms(keyboard, keysyms, 0);
}

void XTestInputSynthesizer::press_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    struct Done {
        XTestInputSynthesizer* self;
        ~Done() { self->_finish_request(); }
    } done{this};
    _check_failsafe();
    const KeySym sym = named_keysym(name);
    // Checked before _send_keysyms, so an unknown name sends no event at all.
    if (sym == NoSymbol) throw InputError("unknown key name \"" + name + "\"");
    _send_keysyms(_keyboard(), {sym}, 0);
}

void XTestInputSynthesizer::press_copy() {
    std::lock_guard lock(mutex_);
    struct Done {
        XTestInputSynthesizer* self;
        ~Done() { self->_finish_request(); }
    } done{this};
    _check_failsafe();
    // Control is added to whatever modifiers the key for "c" needs, and is released with them at
    // the end.
    _send_keysyms(_keyboard(), {XK_c}, ControlMask);
}

void XTestInputSynthesizer::scroll(int amount) {
    std::lock_guard lock(mutex_);
    struct Done {
        XTestInputSynthesizer* self;
        ~Done() { self->_finish_request(); }
    } done{this};
    _check_failsafe();
    if (amount == 0) return;
    // Widened to long before the sign is changed, as the negative of the smallest int does not fit
    // in an int.
    const long magnitude = amount < 0 ? -static_cast<long>(amount) : amount;
    // One click per 120 units, rounded to the nearest and at least one: 30 gives 1, 170 gives 1
    // and 180 gives 2.
    const long clicks = std::max<long>(1, (magnitude + 60) / 120);
    // X reports the wheel as buttons: 4 is up and 5 is down.
    const unsigned int button = amount > 0 ? 4 : 5;
    for (long i = 0; i < clicks; ++i) {
        if (!XTestFakeButtonEvent(display_, button, True, CurrentTime) ||
            !XTestFakeButtonEvent(display_, button, False, CurrentTime)) {
            throw InputError("the X server refused a synthetic wheel event");
        }
        XFlush(display_);
    }
    XSync(display_, False);
}

std::optional<std::uint64_t> XTestInputSynthesizer::focused_window() {
    std::lock_guard lock(mutex_);
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display_, &focus, &revert_to);
    // None and PointerRoot are special focus values, not window ids.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return static_cast<std::uint64_t>(focus);
}

}  // namespace zuxa::platform
