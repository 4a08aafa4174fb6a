#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "shell/keychain.h"
#include "shell/keychain_lookup.h"

namespace zuxa {

// Start-up reads its keys from the keychain in a short-lived child process, the program's own
// executable run with this internal verb: the keychain's libraries (libsecret, gio) stay out of
// the window process, which would otherwise keep them mapped all day for one question.
//   zuxa --read-keys CALL_TIMEOUT_MS speech|ai...
// The child writes the answer (keychain_answer.h) to its standard output, a pipe, and nothing
// else anywhere: no key on its command line, in its standard error or in a file.
inline constexpr const char* READ_KEYS_VERB = "--read-keys";

// The child's side: asks `keychain` (made with the call time-out) for the keys the arguments
// name and writes the answer to `out`; a keychain that cannot be made is the answer's problem.
// 0 when an answer was written, 2 for bad arguments.
int run_read_keys(
    const std::vector<std::string>& args, std::ostream& out,
    const std::function<std::shared_ptr<Keychain>(std::chrono::milliseconds)>& keychain);

// The verb as the command line runs it: the real keychain, and an exit without tearing down a
// keychain call that is still under way.
int run_read_keys_verb(const std::vector<std::string>& args, std::ostream& out);

// The parent's side: runs `executable` with the verb and takes its answer. A child that cannot
// start, dies, writes something else or is still at work after `deadline` (it is killed then)
// gives an unreachable keychain with the reason; never part of a key.
KeychainKeys read_keys_in_child(const std::filesystem::path& executable,
                                KeychainLookup::Wanted wanted,
                                std::chrono::milliseconds call_timeout,
                                std::chrono::milliseconds deadline);

}  // namespace zuxa
