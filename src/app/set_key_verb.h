#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "shell/keychain.h"
#include "shell/settings.h"

namespace zuxa {

// What `zuxa set-key` works with; the real ones by default, fakes in tests.
struct SetKeyDeps {
    // Made on first use, so that `--help` and bad arguments never touch the keychain.
    std::function<std::shared_ptr<Keychain>()> keychain;
    // One line of standard input, without echo on a terminal; nothing at the end of input.
    std::function<std::optional<std::string>(const std::string& prompt)> read_key;
    Settings::EnvLookup env;
    std::filesystem::path settings_file;

    static SetKeyDeps real();
};

// `zuxa set-key [--delete] speech|ai`: stores the key read from standard input in the system
// keychain, or removes it. Never prints the key, never takes it as an argument, and never
// writes it anywhere but the keychain. 0 done, 1 the keychain failed, 2 a bad argument.
int run_set_key(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const SetKeyDeps& deps);

// The verb's row in the command-line table.
CommandLineVerb set_key_verb();

// Stores `key` as the `kind` key ("speech" or "ai") by running `executable set-key KIND` with
// the key on its standard input, so that the verb's own checks apply (it reads the key back).
// A process of its own, because QtKeychain's Secret Service back end stops answering reads in
// a process once the thread that made its first call has ended, as start-up's lookup thread
// has. Waits in a local event loop, so that windows stay drawn. Returns an empty text, or why
// the key was not stored (never holding the key).
std::string store_key_with_set_key(const std::filesystem::path& executable, const std::string& kind,
                                   const std::string& key);

}  // namespace zuxa
