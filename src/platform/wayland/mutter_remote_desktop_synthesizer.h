#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_synthesizer.h"

struct DBusConnection;
struct DBusMessage;

namespace zuxa::platform {

class SeatKeymap;

// Synthetic input through GNOME's own remote-desktop interface (org.gnome.Mutter.RemoteDesktop
// on the session bus), which Mutter grants an unsandboxed program without a dialog. Mutter
// types keysyms only through the user's keymap, so a text is typed only when every character
// is on the active layout: otherwise nothing of it is sent and the error names the characters
// that are not. The session lives as long as our bus connection, so this keeps one open.
// No fail-safe here: Wayland shows a program the pointer only over its own surfaces, and Mutter
// offers neither an overlay surface nor a way to ask where the pointer is.
class MutterRemoteDesktopSynthesizer : public InputSynthesizer {
  public:
    // Opens a started remote-desktop session; throws InputError saying what is missing.
    MutterRemoteDesktopSynthesizer();
    ~MutterRemoteDesktopSynthesizer() override;
    MutterRemoteDesktopSynthesizer(const MutterRemoteDesktopSynthesizer&) = delete;
    MutterRemoteDesktopSynthesizer& operator=(const MutterRemoteDesktopSynthesizer&) = delete;

    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    void scroll(int amount) override;

  private:
    void _close();
    void _keysym(std::uint32_t keysym, bool press);
    void _tap(std::uint32_t keysym);
    // Sends `call` (taking it over) and waits for the answer; throws InputError on an error.
    DBusMessage* _call(DBusMessage* call, const char* what);
    DBusMessage* _session_call(const char* method);

    std::mutex mutex_;  // one request at a time
    DBusConnection* bus_ = nullptr;
    std::string session_;  // the session's object path
    std::unique_ptr<SeatKeymap> keymap_;
};

}  // namespace zuxa::platform
