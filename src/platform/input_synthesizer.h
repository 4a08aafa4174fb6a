#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zuxa::platform {

// A synthetic-input request that could not be carried out.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Refused because the pointer stands at the fail-safe position (the top-left corner).
class FailSafeError : public InputError {
  public:
    using InputError::InputError;
};

// A synthesizer whose setup finishes after it was handed out (the desktop's grant dialog) did
// not set up: the request that waited for it, and every later one, throw this, saying why.
class SetupFailed : public InputError {
  public:
    using InputError::InputError;
};

// Switches the fail-safe on or off for every synthesizer of the process (off until start-up).
void set_failsafe_enabled(bool enabled);
bool failsafe_enabled();

// Synthetic keyboard and mouse input into whatever window has the focus. Every request throws
// FailSafeError while the fail-safe is on and the pointer stands at (0, 0), and InputError when
// the OS refuses it. Thread-safe: one request at a time.
class InputSynthesizer {
  public:
    virtual ~InputSynthesizer() = default;
    // Types exactly these characters (UTF-8), whatever the keyboard layout.
    virtual void type_text(const std::string& utf8) = 0;
    // Named keys: "enter", "space" (and "tab", "backspace", "escape").
    virtual void press_key(const std::string& name) = 0;
    // Ctrl+C.
    virtual void press_copy() = 0;
    // Mouse wheel at the pointer: positive scrolls up, negative down; 120 units are one notch.
    virtual void scroll(int amount) = 0;
    // The window that has the keyboard focus now, as an id that stays the same while it lives;
    // nullopt when the system cannot tell. Not subject to the fail-safe: it sends nothing.
    virtual std::optional<std::uint64_t> focused_window() { return std::nullopt; }
    // From any thread, when the program quits: a request waiting for the desktop (its grant
    // dialog) ends now with InputError, and so does every later one.
    virtual void interrupt() {}
};

// The implementation for this OS (XTest on X11, SendInput on Windows). Throws InputError when
// the display cannot be opened.
std::unique_ptr<InputSynthesizer> create_input_synthesizer();

}  // namespace zuxa::platform
