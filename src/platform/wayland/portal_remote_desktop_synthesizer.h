#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

class PortalSession;
class SeatKeymap;

// Where and how the remote-desktop portal is asked.
struct PortalTypingOptions {
    std::string bus_address;           // the session bus
    std::filesystem::path token_file;  // where the grant is kept between starts; empty: nowhere
    // GNOME's portal hands the keys to Mutter, which types only keysyms of the active layout
    // (see MutterRemoteDesktopSynthesizer): texts with other characters are refused whole.
    // Elsewhere those go as Unicode keysyms.
    bool layout_only = false;
    // How long the desktop's dialog may wait for the user.
    std::chrono::milliseconds dialog_limit = std::chrono::minutes(2);
};

// Synthetic input through the desktop portal's remote desktop (org.freedesktop.portal.
// RemoteDesktop), for desktops that offer no other way: the keyboard, and the pointer for the
// wheel where the desktop has one. The desktop asks the user once in a dialog; a portal of
// version 2 or later then hands out a restore token, kept (RestoreTokenFile) so that later
// starts are not asked again until the user revokes it. Keys go as keysyms: of the user's
// active layout (SeatKeymap) where it has the character. A user who declines is not asked
// again on that bus while the program runs. When the portal leaves the bus (restarts), the next
// request asks it for a new session. No fail-safe, as with Mutter's interface: Wayland shows a
// program the pointer only over its own surfaces.
//
// The dialog waits for the user, so the session starts on a thread of its own: nothing that
// makes the synthesizer waits for it. Requests wait until it has started; when it did not (the
// user declined, or left the dialog open past its limit), they throw SetupFailed saying why.
class PortalRemoteDesktopSynthesizer : public InputSynthesizer {
  public:
    static constexpr const char* INTERFACE = "org.freedesktop.portal.RemoteDesktop";

    // Asks the portal at once whether it offers a keyboard, then starts the session in the
    // background; throws InputError saying what is missing, or that the user declined before.
    explicit PortalRemoteDesktopSynthesizer(const PortalTypingOptions& options);
    // Gives up a start under way (its dialog) and waits for its thread.
    ~PortalRemoteDesktopSynthesizer() override;
    PortalRemoteDesktopSynthesizer(const PortalRemoteDesktopSynthesizer&) = delete;
    PortalRemoteDesktopSynthesizer& operator=(const PortalRemoteDesktopSynthesizer&) = delete;

    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    // Refused when the desktop granted no pointer.
    void scroll(int amount) override;
    void interrupt() override;

  private:
    // A session on the portal, asked whether it offers a keyboard; published for interrupt().
    void _connect();
    // The rest of a start: the session, the devices and the dialog.
    void _start();
    // Throws SetupFailed when the start did not succeed, after waiting for it.
    void _await_start();
    // Throws when the session cannot take input, after asking a portal that came back for a
    // new one.
    void _check_open();
    void _keysym(std::uint32_t keysym, bool press);
    void _tap(std::uint32_t keysym);

    std::mutex mutex_;  // one request at a time
    const PortalTypingOptions options_;
    std::mutex session_mutex_;               // portal_ as interrupt() sees it
    std::unique_ptr<PortalSession> portal_;  // none while a portal that left is not back
    std::atomic<bool> interrupted_{false};
    std::uint32_t version_ = 0;
    std::uint32_t available_ = 0;
    std::string lost_;  // why the last session ended, while none is open
    std::unique_ptr<SeatKeymap> keymap_;
    bool layout_only_ = false;
    bool pointer_ = false;
    // The first start, on starter_.
    std::mutex start_mutex_;
    std::condition_variable started_;
    bool starting_ = false;
    std::string start_failure_;
    std::thread starter_;
};

// The options of this session: its bus, the token file in the state folder, and GNOME's rule
// when XDG_CURRENT_DESKTOP names GNOME.
PortalTypingOptions portal_typing_options();

}  // namespace zuxa::platform
