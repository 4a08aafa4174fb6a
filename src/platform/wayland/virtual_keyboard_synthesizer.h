#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_synthesizer.h"
#include "platform/wayland/corner_watcher.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace zuxa::platform {

class CharacterKeymap;
class CornerWatcher;

// Synthetic input through the compositor's virtual keyboard (zwp_virtual_keyboard_v1: sway,
// Hyprland, river, labwc, ...). Each piece of text gets a keymap that carries its characters
// (CharacterKeymap), so it arrives exactly in native and XWayland windows alike; the user's own
// keyboard keeps its keymap. The wheel goes through the virtual pointer
// (zwlr_virtual_pointer_v1) where the compositor offers one.
class VirtualKeyboardSynthesizer : public InputSynthesizer {
  public:
    // Connects to $WAYLAND_DISPLAY; throws InputError saying what is missing.
    VirtualKeyboardSynthesizer();
    ~VirtualKeyboardSynthesizer() override;
    VirtualKeyboardSynthesizer(const VirtualKeyboardSynthesizer&) = delete;
    VirtualKeyboardSynthesizer& operator=(const VirtualKeyboardSynthesizer&) = delete;

    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    void scroll(int amount) override;

    // What the compositor announces (its registry's listener).
    void on_global(wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version);

  private:
    void _disconnect();
    void _check_failsafe();
    void _watch_corner();
    // Types the keysyms with as few keymaps as they need, Control held for `with_control`.
    void _send_keysyms(const std::vector<std::uint32_t>& keysyms, bool with_control);
    void _use_keymap(const std::vector<std::uint32_t>& keysyms);
    void _key(std::uint32_t key, bool press);
    // Waits until the compositor has handled everything sent; throws when it dropped us.
    void _sync(const char* what);
    std::uint32_t _now_ms() const;

    std::mutex mutex_;  // one request at a time
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    std::unique_ptr<CharacterKeymap> keymap_;
    CornerWatcher::Globals corner_globals_;
    std::unique_ptr<CornerWatcher> corner_;
};

}  // namespace zuxa::platform
