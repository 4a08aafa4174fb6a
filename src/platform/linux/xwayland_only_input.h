#pragma once

#include <functional>
#include <memory>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

// XTest under a Wayland compositor reaches only windows on XWayland: keys sent while a native
// Wayland window has the focus would vanish. This refuses them instead, saying why, so that a
// phrase that could not be typed is reported as such (it is recorded all the same).
class XWaylandOnlyInput : public InputSynthesizer {
  public:
    // `x_window_active` tells whether a window on XWayland has the keyboard now.
    XWaylandOnlyInput(std::unique_ptr<InputSynthesizer> xtest,
                      std::function<bool()> x_window_active);

    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    void scroll(int amount) override;
    std::optional<std::uint64_t> focused_window() override;

  private:
    // Throws InputError unless a window on XWayland has the focus.
    void _check_focus();

    std::unique_ptr<InputSynthesizer> xtest_;
    std::function<bool()> x_window_active_;
};

}  // namespace zuxa::platform
