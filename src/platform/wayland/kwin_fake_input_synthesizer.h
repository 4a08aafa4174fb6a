#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_synthesizer.h"
#include "platform/wayland/corner_watcher.h"

struct org_kde_kwin_fake_input;
struct org_kde_kwin_keystate;
struct wl_display;
struct wl_registry;

namespace zuxa::platform {

class KWinKeyboardLayouts;
class SeatKeymap;
struct KeyStroke;

// Synthetic input through KWin's fake-input protocol (org_kde_kwin_fake_input, KDE Plasma).
// KWin offers it only to programs whose .desktop entry lists it in X-KDE-Wayland-Interfaces.
// Its keys are evdev codes that KWin reads through the user's keymap, so a text is typed only
// when every character is on the active layout: otherwise nothing of it is sent and the error
// names the characters that are not. The wheel goes through its axis request.
class KWinFakeInputSynthesizer : public InputSynthesizer {
  public:
    // Connects to $WAYLAND_DISPLAY; throws InputError saying what is missing.
    KWinFakeInputSynthesizer();
    ~KWinFakeInputSynthesizer() override;
    KWinFakeInputSynthesizer(const KWinFakeInputSynthesizer&) = delete;
    KWinFakeInputSynthesizer& operator=(const KWinFakeInputSynthesizer&) = delete;

    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    void scroll(int amount) override;

    // What the compositor announces (its registry's listener).
    void on_global(wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version);
    void on_key_state(std::uint32_t key, std::uint32_t state);

  private:
    void _disconnect();
    void _check_failsafe();
    void _watch_corner();
    // Brings the keymap up to date: the keymap, the active layout and Caps Lock where KWin
    // tells them.
    void _refresh_keymap();
    KeyStroke _stroke_for_keysym(std::uint32_t keysym) const;
    // Presses and releases the key with its modifiers held around it.
    void _tap(const KeyStroke& stroke);
    void _key(std::uint32_t key, bool press);
    // Waits until KWin has handled everything sent; throws when it dropped us.
    void _sync(const char* what);

    std::mutex mutex_;  // one request at a time
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* fake_input_ = nullptr;
    std::uint32_t fake_input_version_ = 0;
    org_kde_kwin_keystate* keystate_ = nullptr;
    bool caps_lock_ = false;
    std::unique_ptr<SeatKeymap> keymap_;
    std::unique_ptr<KWinKeyboardLayouts> layouts_;
    std::string layouts_said_;  // why KWin does not tell the active layout, as last logged
    CornerWatcher::Globals corner_globals_;
    std::unique_ptr<CornerWatcher> corner_;
};

}  // namespace zuxa::platform
