#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/keychain_lookup.h"

namespace zuxa {

// The start-up keys as the keychain reader (a child process) hands them to the program through
// a pipe: a first line "zuxa-keys 1", then one record per item, "NAME LENGTH\n", LENGTH bytes and
// "\n", then "end\n". NAME is "speech" or "ai" for a key the keychain holds, or "problem" for why
// it could not be asked. Lengths and not separators, so that a key may hold any byte.
std::string encode_keychain_answer(const KeychainKeys& keys);
// The keys of a complete answer; nothing for anything else (a cut-off answer, another program's
// text, a record twice), so that a broken reader never hands over part of a key.
std::optional<KeychainKeys> decode_keychain_answer(std::string_view text);

// "no answer within 5 s": the problem of a keychain that did not answer in `timeout`.
std::string keychain_no_answer_within(std::chrono::milliseconds timeout);

}  // namespace zuxa
