#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

class X11Keyboard;
class TemporaryKeyBindings;

// Synthetic input through the XTest extension. Characters that have no key in the current
// layout are bound for the moment to spare keycodes (all of one request at once, on both
// levels so that Shift cannot change them); the keymap is restored once the bindings have not
// been used for BINDINGS_KEPT, so that the words of one utterance share one binding and slow
// clients still read their keys with it.
class XTestInputSynthesizer : public InputSynthesizer {
  public:
    XTestInputSynthesizer();  // throws InputError without a display or XTest
    ~XTestInputSynthesizer() override;

    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    void scroll(int amount) override;
    std::optional<std::uint64_t> focused_window() override;

    // How long modifiers the user still holds are waited for before they are released.
    static constexpr std::chrono::milliseconds MODIFIER_RELEASE_WAIT{1000};
    static constexpr std::chrono::milliseconds BINDINGS_KEPT{500};

  private:
    void _check_failsafe();
    // The keymap snapshot, taken again only when the keymap or the keyboard state changed.
    const X11Keyboard& _keyboard();
    void _release_held_modifiers(const X11Keyboard& keyboard);
    // Sends each keysym as one key press with `extra_modifiers` held (ControlMask for Ctrl+C).
    void _send_keysyms(const X11Keyboard& keyboard, const std::vector<unsigned long>& keysyms,
                       unsigned int extra_modifiers);
    void _key(KeyCode keycode, bool press);
    void _restorer_loop();
    void _finish_request();

    Display* display_ = nullptr;
    int xkb_event_ = -1;  // the keyboard extension's event code
    std::unique_ptr<X11Keyboard> keyboard_;
    std::mutex mutex_;  // one request at a time; also guards the bindings
    std::condition_variable wake_;
    std::unique_ptr<TemporaryKeyBindings> bindings_;
    std::chrono::steady_clock::time_point last_request_;
    bool stop_ = false;
    std::thread restorer_;
};

}  // namespace zuxa::platform
