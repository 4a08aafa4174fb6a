#pragma once

#include <filesystem>
#include <string>

namespace zuxa {

// Stores `key` as the `kind` key ("speech" or "ai") by running `executable set-key KIND` with
// the key on its standard input, so that the verb's own checks apply (it reads the key back).
// A process of its own: the keychain's libraries stay out of the window process (as with
// start-up's key reader, keychain_child.h), and QtKeychain's Secret Service back end stops
// answering reads in a process once the thread that made its first call has ended. Waits in a local event loop, so that windows stay drawn. Returns an empty text, or why
// the key was not stored (never holding the key).
std::string store_key_with_set_key(const std::filesystem::path& executable, const std::string& kind,
                                   const std::string& key);

}  // namespace zuxa
