#pragma once

#include "shell/keychain.h"

// The functions the window module exports, looked up by name when it is loaded.
namespace zuxa {

inline constexpr const char* GUI_MAIN_SYMBOL = "zuxa_gui_main";
inline constexpr const char* GUI_KEYCHAIN_SYMBOL = "zuxa_gui_keychain";
// The keychain module's (zuxa_keychain), where there is one: the same kind of function.
inline constexpr const char* KEYCHAIN_MODULE_SYMBOL = "zuxa_keychain";

// Runs the window until the program quits: its exit status.
using GuiMainFunction = int (*)();
// A new system keychain (the caller owns it) that waits at most `timeout_ms` per call.
using GuiKeychainFunction = Keychain* (*)(long long timeout_ms);

}  // namespace zuxa
