/*
 * Types text, taps keys and scrolls through a session of the desktop's remote-desktop portal. The
 * constructor probes the portal on the caller's thread, then leaves _start to starter_: session,
 * devices, dialog, token and last the keymap. Requests hold mutex_ and go through _check_open,
 * which waits for that first start and, when the portal has left the bus, runs _connect and _start
 * again on the requesting thread. session_mutex_ lets interrupt() reach portal_ while another
 * thread replaces it, and start_mutex_ guards the outcome of the first start.
 */
#include "platform/wayland/portal_remote_desktop_synthesizer.h"

#include <dbus/dbus.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "platform/backend_log.h"
#include "platform/linux/portal_session.h"
#include "platform/linux/restore_token_file.h"
#include "platform/wayland/character_keymap.h"
#include "platform/wayland/seat_keymap.h"
#include "platform/wayland/wayland_backend.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

const char* const WHAT = "the remote-desktop portal";
// Bits of the portal's device mask: keyboard and pointer together are 3. The same bits are read
// from what the desktop offers, sent in the choice and checked in what was granted.
constexpr std::uint32_t KEYBOARD = 1;
constexpr std::uint32_t POINTER = 2;
// Until the user revokes it.
constexpr std::uint32_t PERSIST_UNTIL_REVOKED = 2;
constexpr std::uint32_t VERTICAL_AXIS = 0;
// Restore tokens came with version 2 of the interface.
constexpr std::uint32_t FIRST_PERSISTENT_VERSION = 2;
// The steps before the dialog answer at once.
constexpr std::chrono::seconds SETUP_LIMIT(10);
// The choice of a way to type waits for this question, at the program's start: a portal that
// takes longer is as good as none.
constexpr std::chrono::seconds PROBE_LIMIT(2);

// The buses on which the user said no: asked once a run, not at every phrase.
std::mutex declined_mutex;
// Holds bus addresses, guarded by declined_mutex. It outlives the synthesizers, so a new one on
// the same bus is refused in _connect before it reaches the portal.
std::set<std::string> declined;

// A keysym for a character the layout lacks: Latin-1 as itself, the rest as its Unicode keysym,
// which names the character whatever keysyms of the old kind also stand for it.
std::uint32_t unicode_keysym(char32_t cp) {
    // Examples: é (U+00E9) stays 0xE9, while € (U+20AC) becomes 0x010020AC. The control ranges on
    // either side of the two printable blocks fall through to the second form.
    if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x01000000u + static_cast<std::uint32_t>(cp);
}

// Compares whole entries of a colon-separated list, whatever their case: "ubuntu:GNOME" matches,
// "GNOME-Classic" does not, and an empty string gives one empty entry and false.
bool names_gnome(const std::string& desktops) {
    std::size_t start = 0;
    while (start <= desktops.size()) {
        // The last entry has no colon after it: min turns npos into the length, and start then
        // passes the end and stops the loop.
        const std::size_t end = std::min(desktops.find(':', start), desktops.size());
        if (text::to_lower_ascii(desktops.substr(start, end - start)) == "gnome") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

PortalTypingOptions portal_typing_options() {
    PortalTypingOptions options;
    options.bus_address = session_bus_address();
    options.token_file =
        RestoreTokenFile::in_state_folder("remote-desktop-token").value_or(std::filesystem::path());
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    // An unset variable counts as not GNOME, so characters off the layout go as Unicode keysyms.
    options.layout_only = desktops && names_gnome(desktops);
    return options;
}

std::unique_ptr<InputSynthesizer> create_portal_remote_desktop_synthesizer() {
    return std::make_unique<PortalRemoteDesktopSynthesizer>(portal_typing_options());
}

PortalRemoteDesktopSynthesizer::PortalRemoteDesktopSynthesizer(const PortalTypingOptions& options)
    : options_(options), layout_only_(options.layout_only) {
    // Runs before the thread exists, so a portal that is absent or has no keyboard makes the
    // constructor throw with nothing to join.
    _connect();
    // Set before the thread starts; otherwise a request could find it false and take the session
    // for ready.
    starting_ = true;
    starter_ = std::thread([this] {
        std::string failure;
        try {
            _start();
        } catch (const std::exception& error) {
            // An exception leaving the thread would end the program, so its text is kept and
            // handed to the requests that wait.
            failure = error.what();
            keymap_.reset();
            std::lock_guard lock(session_mutex_);
            portal_.reset();  // gives the session up, and its dialog with it
        }
        // Taking start_mutex_ also makes what _start wrote, such as keymap_ and pointer_, visible
        // to a request that comes out of _await_start.
        std::lock_guard lock(start_mutex_);
        starting_ = false;
        start_failure_ = failure;
        started_.notify_all();
    });
}

PortalRemoteDesktopSynthesizer::~PortalRemoteDesktopSynthesizer() {
    // Must come before the join, which would otherwise last as long as the dialog stays open.
    interrupt();
    if (starter_.joinable()) starter_.join();
}

void PortalRemoteDesktopSynthesizer::interrupt() {
    // Set before the lock is taken, so that a session being connected at this moment is not
    // missed: either portal_ is already there to interrupt, or _connect sees the flag. Nothing
    // clears it, so sessions made later are interrupted as well.
    interrupted_ = true;
    std::lock_guard lock(session_mutex_);
    if (portal_) portal_->interrupt();
}

void PortalRemoteDesktopSynthesizer::_connect() {
    {
        std::lock_guard lock(declined_mutex);
        if (declined.count(options_.bus_address)) {
            throw InputError(std::string("the user declined ") + WHAT +
                             " in the desktop's dialog (asked once while the program runs)");
        }
    }
    // Built and probed as a local, without session_mutex_: interrupt() need not wait for the bus,
    // and a probe that fails leaves portal_ as it was.
    auto portal = std::make_unique<PortalSession>(options_.bus_address, INTERFACE, WHAT);
    version_ = portal->uint_property("version", PROBE_LIMIT);
    available_ = portal->uint_property("AvailableDeviceTypes", PROBE_LIMIT);
    if ((available_ & KEYBOARD) == 0) {
        throw InputError(std::string(WHAT) + " offers no keyboard on this desktop");
    }
    std::lock_guard lock(session_mutex_);
    // A quit that came first: the new session would wait for a dialog nobody answers.
    if (interrupted_) portal->interrupt();
    // The old session's keymap goes with it; _start reads a new one.
    keymap_.reset();
    portal_ = std::move(portal);
}

// start_failure_ is written once and never cleared, so after a failed first start each later
// request that gets here throws the same reason.
void PortalRemoteDesktopSynthesizer::_await_start() {
    std::unique_lock lock(start_mutex_);
    started_.wait(lock, [this] { return !starting_; });
    if (!start_failure_.empty()) throw SetupFailed(start_failure_);
}

// Runs on starter_, or on a request's thread that has already waited for starter_. So portal_ is
// not replaced under it, and the calls need no session_mutex_, which would block interrupt()
// during the dialog.
void PortalRemoteDesktopSynthesizer::_start() {
    portal_->create(SETUP_LIMIT);

    const RestoreTokenFile tokens(options_.token_file);
    const bool persistent = version_ >= FIRST_PERSISTENT_VERSION;
    // The wheel needs the pointer: asked for beside the keyboard where the desktop has one.
    PortalOptions select = {{"types", KEYBOARD | (available_ & POINTER)}};
    if (persistent) {
        select["persist_mode"] = PERSIST_UNTIL_REVOKED;
        // An empty token means no grant is kept; the portal is then asked without one.
        if (std::string token = tokens.load(); !token.empty()) {
            select["restore_token"] = std::move(token);
        }
    }
    const PortalResponse selected = portal_->request("SelectDevices", select, SETUP_LIMIT);
    if (selected.response != 0) {
        throw InputError(std::string(WHAT) + " refused the keyboard (response " +
                         std::to_string(selected.response) + ")");
    }

    const PortalResponse started =
        portal_->request("Start", {}, options_.dialog_limit, [](DBusMessageIter* args) {
            // libdbus takes a string by the address of its pointer, hence the named variable.
            const char* no_parent_window = "";
            dbus_message_iter_append_basic(args, DBUS_TYPE_STRING, &no_parent_window);
        });
    // Only response 1, the user's own no, is remembered for the bus. Other failures are not
    // recorded, so a new synthesizer may ask again.
    if (started.response == 1) {
        std::lock_guard lock(declined_mutex);
        declined.insert(options_.bus_address);
        throw InputError(std::string("the user declined ") + WHAT + " in the desktop's dialog");
    }
    if (started.response != 0) {
        throw InputError(std::string(WHAT) + " did not start (response " +
                         std::to_string(started.response) + ")");
    }
    // A result without the entry, or with one of another type, counts as nothing granted.
    std::uint32_t devices = 0;
    if (const auto it = started.results.find("devices"); it != started.results.end()) {
        if (const auto* granted = std::get_if<std::uint32_t>(&it->second)) devices = *granted;
    }
    if ((devices & KEYBOARD) == 0) {
        throw InputError(std::string(WHAT) +
                         " started without the keyboard: the user allowed "
                         "no keyboard");
    }
    // A grant of 1 gives typing without the wheel, 3 gives both, and 2, the pointer alone, was
    // refused above.
    pointer_ = (devices & POINTER) != 0;

    if (persistent) {
        // A token serves once: the one handed out now replaces it, and none means none is left.
        std::string token;
        if (const auto it = started.results.find("restore_token"); it != started.results.end()) {
            if (const auto* given = std::get_if<std::string>(&it->second)) token = *given;
        }
        std::string problem;
        // A token that cannot be stored is only logged, since the session itself is already open
        // and usable.
        if (!tokens.save(token, problem)) {
            log_backend(std::string("The grant of ") + WHAT +
                        " cannot be kept, so the desktop asks again at the next start: " + problem);
        }
    } else {
        log_backend("This desktop's remote-desktop portal is of version " +
                    std::to_string(version_) +
                    " and cannot keep the grant: the desktop asks again at every start");
    }

    if (layout_only_) {
        // Mutter plugs the session's keyboard in with its first key, which it may drop: a lone
        // Shift, which types nothing.
        _tap(XKB_KEY_Shift_L);
    }
    // Comes after the Shift, which may be what gives the seat its keyboard. A compositor that
    // gives no keymap makes the whole start fail.
    keymap_ = std::make_unique<SeatKeymap>();
}

// Called with mutex_ held. On return the session was open when checked, possibly as a new one that
// replaced a portal that left.
void PortalRemoteDesktopSynthesizer::_check_open() {
    _await_start();
    // After a successful first start, portal_ is null only when an earlier attempt to replace it
    // failed; lost_ then still says why the old session ended, and this request tries again.
    const std::string ended = portal_ ? portal_->ended() : lost_;
    if (ended.empty()) return;
    // A portal that restarted (an update, a crash) is asked for a new session, as at the start:
    // a kept grant makes that silent. A session the desktop closed stays closed: the user
    // stopped it.
    if (!portal_ || portal_->left()) {
        lost_ = ended;
        try {
            {
                // The inner scope frees session_mutex_ before _connect, which locks it itself; a
                // std::mutex locked twice by one thread would hang.
                std::lock_guard lock(session_mutex_);
                portal_.reset();
            }
            _connect();
            try {
                // Runs on the requesting thread, so this request waits if the desktop shows its
                // dialog again.
                _start();
            } catch (...) {
                keymap_.reset();
                std::lock_guard lock(session_mutex_);
                // Drops the half-started session, so that the next request finds portal_ null and
                // makes a fresh attempt.
                portal_.reset();
                throw;
            }
            lost_.clear();
            return;
        } catch (const InputError& error) {
            throw InputError(std::string(WHAT) + " cannot type any more: " + lost_ +
                             "; a new session failed too: " + error.what());
        }
    }
    throw InputError(std::string(WHAT) + " cannot type any more: " + ended);
}

void PortalRemoteDesktopSynthesizer::_keysym(std::uint32_t keysym, bool press) {
    // The portal's method takes the keysym as a signed number, unlike Mutter's own; even Unicode
    // keysyms such as 0x010020AC fit.
    const dbus_int32_t sym = static_cast<dbus_int32_t>(keysym);
    const dbus_uint32_t state = press ? 1 : 0;
    portal_->notify("NotifyKeyboardKeysym", [&](DBusMessageIter* args) {
        dbus_message_iter_append_basic(args, DBUS_TYPE_INT32, &sym);
        dbus_message_iter_append_basic(args, DBUS_TYPE_UINT32, &state);
    });
}

void PortalRemoteDesktopSynthesizer::_tap(std::uint32_t keysym) {
    _keysym(keysym, true);
    _keysym(keysym, false);
}

// As with Mutter, all characters are resolved before the first key goes out, so a refusal leaves
// nothing half typed. A failure while sending can still stop in the middle, and the error then
// says how far it got.
void PortalRemoteDesktopSynthesizer::type_text(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    _check_open();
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
        // Off GNOME each character gets a keysym here, so missing stays empty and the refusal
        // below concerns layout_only_ alone.
        if (!keysym && !layout_only_) keysym = unicode_keysym(cp);
        if (keysym) {
            keysyms.push_back(*keysym);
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
        throw InputError("the active keyboard layout has no key for " + listed + ", so " + WHAT +
                         " on GNOME cannot type this text; nothing was typed");
    }
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        try {
            _tap(keysyms[i]);
        } catch (const InputError& error) {
            // i counts the taps that went through: a failure on the fourth of ten keys reports
            // "typed 3 of 10".
            throw InputError(std::string(error.what()) + "; typed " + std::to_string(i) + " of " +
                             std::to_string(keysyms.size()) + " keys of this text");
        }
    }
}

void PortalRemoteDesktopSynthesizer::press_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Looked up before _check_open, so an unknown name fails at once instead of waiting for the
    // dialog.
    const std::uint32_t keysym = named_keysym(name);
    if (keysym == XKB_KEY_NoSymbol) throw InputError("unknown key name \"" + name + "\"");
    _check_open();
    _tap(keysym);
}

// Control is released on both paths, so a failed c does not leave it held for the user's next
// keys.
void PortalRemoteDesktopSynthesizer::press_copy() {
    std::lock_guard lock(mutex_);
    _check_open();
    _keysym(XKB_KEY_Control_L, true);
    try {
        _tap(XKB_KEY_c);
    } catch (...) {
        _keysym(XKB_KEY_Control_L, false);
        throw;
    }
    _keysym(XKB_KEY_Control_L, false);
}

void PortalRemoteDesktopSynthesizer::scroll(int amount) {
    std::lock_guard lock(mutex_);
    if (amount == 0) return;
    // pointer_ is set by _start, so it means nothing until the first start is over.
    _await_start();
    if (!pointer_) {
        throw InputError(std::string("scrolling is refused on this path: the desktop granted ") +
                         WHAT + " no pointer");
    }
    _check_open();
    const long magnitude = amount < 0 ? -static_cast<long>(amount) : amount;
    // Rounds to whole notches of 120, at least one: -300 gives (300 + 60) / 120 = 3, sent as 3
    // steps down.
    const long notches = std::max<long>(1, (magnitude + 60) / 120);
    // The portal's steps grow downwards; ours grow upwards, as the wheel's buttons 4 and 5 do.
    const dbus_int32_t steps = static_cast<dbus_int32_t>(amount > 0 ? -notches : notches);
    const dbus_uint32_t axis = VERTICAL_AXIS;
    portal_->notify("NotifyPointerAxisDiscrete", [&](DBusMessageIter* args) {
        dbus_message_iter_append_basic(args, DBUS_TYPE_UINT32, &axis);
        dbus_message_iter_append_basic(args, DBUS_TYPE_INT32, &steps);
    });
}

}  // namespace zuxa::platform
