#pragma once

// The X11 back end: what linux/linux_backends.cpp hands out behind the OS-neutral factories
// when the session is served by X11.

#include <functional>
#include <memory>

#include "platform/global_hotkeys.h"
#include "platform/input_synthesizer.h"
#include "platform/selection_reader.h"
#include "platform/user_input_watcher.h"
#include "platform/window_name_source.h"

namespace zuxa::platform {

// XTestInputSynthesizer; throws InputError without a display or XTest.
std::unique_ptr<InputSynthesizer> create_xtest_input_synthesizer();

// Whether an X window has the keyboard (X11ActiveWindow), asked at each call; throws InputError
// without a display.
std::function<bool()> create_x11_active_window_check();

// X11GlobalHotkeys: passive grabs on the root window. Without a display every registration
// fails and says so.
std::unique_ptr<GlobalHotkeys> create_x11_global_hotkeys();

// X11PrimarySelection on $DISPLAY; reads throw SelectionError without a display.
std::unique_ptr<SelectionReader> create_x11_primary_selection();

// The names that `xdotool search --onlyvisible` with `getwindowpid`, and `wmctrl -x -l`, would
// give; nullopt when no display can be reached. One X11WindowCache for the whole program keeps a
// mirror of the window tree up to date from the server's notifications, so a call costs one round
// trip plus what changed since the last one.
WindowNameSource& x11_window_name_source();

// X11UserInputWatcher on $DISPLAY; throws std::runtime_error without a display or XInput 2.
std::unique_ptr<UserInputWatcher> create_x11_user_input_watcher(
    UserInputWatcher::Callback on_input);

}  // namespace zuxa::platform
