#pragma once

// The Wayland back end: what linux/linux_backends.cpp tries first in a Wayland session.

#include <memory>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

// VirtualKeyboardSynthesizer on $WAYLAND_DISPLAY; throws InputError saying what is missing when
// the compositor cannot be reached or offers no virtual keyboard.
std::unique_ptr<InputSynthesizer> create_virtual_keyboard_synthesizer();

}  // namespace zuxa::platform
