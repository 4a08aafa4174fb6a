#pragma once

#include <chrono>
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

// A keychain may show an unlock prompt first; the user gets time to answer it.
inline constexpr std::chrono::seconds SET_KEY_TIMEOUT{120};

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

}  // namespace zuxa
