#pragma once

#include <mutex>
#include <vector>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

// Synthetic input through SendInput. Text goes as Unicode key events (KEYEVENTF_UNICODE), so
// the keyboard layout plays no part.
class SendInputSynthesizer : public InputSynthesizer {
  public:
    void type_text(const std::string& utf8) override;
    void press_key(const std::string& name) override;
    void press_copy() override;
    void scroll(int amount) override;
    std::optional<std::uint64_t> focused_window() override;

  private:
    void _check_failsafe();
    void _release_held_modifiers();

    std::mutex mutex_;
};

}  // namespace zuxa::platform
