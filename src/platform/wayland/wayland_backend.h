#pragma once

// The Wayland back end: what linux/linux_backends.cpp tries first in a Wayland session.

#include <memory>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

// VirtualKeyboardSynthesizer on $WAYLAND_DISPLAY; throws InputError saying what is missing when
// the compositor cannot be reached or offers no virtual keyboard.
std::unique_ptr<InputSynthesizer> create_virtual_keyboard_synthesizer();

// MutterRemoteDesktopSynthesizer on the session bus; throws InputError saying what is missing when
// there is no bus or no GNOME remote desktop on it.
std::unique_ptr<InputSynthesizer> create_mutter_remote_desktop_synthesizer();

// KWinFakeInputSynthesizer on $WAYLAND_DISPLAY; throws InputError saying what is missing when
// the compositor cannot be reached or offers this program no fake input.
std::unique_ptr<InputSynthesizer> create_kwin_fake_input_synthesizer();

// PortalRemoteDesktopSynthesizer on the session bus (portal_typing_options()); throws
// InputError saying what is missing, or that the user declined in the desktop's dialog.
std::unique_ptr<InputSynthesizer> create_portal_remote_desktop_synthesizer();

}  // namespace zuxa::platform
