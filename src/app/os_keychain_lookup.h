#pragma once

#include <chrono>

#include "shell/keychain_lookup.h"

namespace zuxa {

// One keychain call, and the whole start-up question (both keys). A keychain that shows an
// unlock prompt or hangs costs start-up at most this; two calls end before the question's
// time is up.
inline constexpr std::chrono::milliseconds KEYCHAIN_CALL_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds KEYCHAIN_START_TIMEOUT{5000};

// Starts start-up's question to the system keychain for the `wanted` keys, the way this system
// asks it cheaply: the Credential Manager in process on Windows; elsewhere a child process
// (keychain_child.h), so that the keychain's libraries never load into the window process.
KeychainLookup start_os_keychain_lookup(KeychainLookup::Wanted wanted);

}  // namespace zuxa
