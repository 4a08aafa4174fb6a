/*
 * Carries keys from a child process to its parent over standard output. read_keys_in_child builds
 * the argument list that run_read_keys parses, so the order (time-out first, then key names) and
 * the words must change on both sides together. A failure travels as a KeychainKeys with a problem
 * text, encoded by the child or made by the parent when no answer can be decoded.
 */
#include "app/keychain_child.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ostream>

#include "app/gui_module.h"
#include "platform/process_runner.h"
#include "shell/keychain_answer.h"

namespace zuxa {
namespace {

KeychainKeys unreachable(std::string problem) {
    KeychainKeys keys;
    keys.asked = true;
    keys.problem = std::move(problem);
    return keys;
}

}  // namespace

int run_read_keys(
    const std::vector<std::string>& args, std::ostream& out,
    const std::function<std::shared_ptr<Keychain>(std::chrono::milliseconds)>& keychain) {
    // The verb itself is not in args: the time-out comes first, and at least one key name must
    // follow.
    if (args.size() < 2) return 2;
    const std::string& digits = args[0];
    // Digits only and at most seven of them, so the largest value is 9999999 and std::stol can
    // neither throw nor overflow; "-5" and "12345678" both give 2.
    if (digits.empty() || digits.size() > 7 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 2;
    const std::chrono::milliseconds call_timeout(std::stol(digits));
    KeychainLookup::Wanted wanted{false, false};
    for (auto it = args.begin() + 1; it != args.end(); ++it) {
        if (*it == "speech") {
            wanted.speech_key = true;
        } else if (*it == "ai") {
            wanted.ai_key = true;
        } else {
            return 2;
        }
    }
    KeychainKeys keys;
    try {
        keys = KeychainLookup::read(*keychain(call_timeout), wanted);
    } catch (const std::exception& error) {
        keys = unreachable(error.what());
    }
    if (!keys.reachable && keys.problem.empty()) keys.problem = "the keychain gave no reason";
    out << encode_keychain_answer(keys);
    out.flush();
    return 0;
}

int run_read_keys_verb(const std::vector<std::string>& args, std::ostream& out) {
    const int status = run_read_keys(
        args, out, [](std::chrono::milliseconds timeout) { return keychain_from_module(timeout); });
    // A call that timed out is still waiting in the keychain library: leave it be.
    std::fflush(nullptr);
    // _Exit runs no static destructors or exit handlers and need not flush stdio, which is why
    // both the stream and the stdio buffers are flushed before it.
    std::_Exit(status);
}

KeychainKeys read_keys_in_child(const std::filesystem::path& executable,
                                KeychainLookup::Wanted wanted,
                                std::chrono::milliseconds call_timeout,
                                std::chrono::milliseconds deadline) {
    std::vector<std::string> args{READ_KEYS_VERB, std::to_string(call_timeout.count())};
    // With neither key wanted the child gets the time-out alone, refuses it with 2, and the parent
    // reports exit status 2.
    if (wanted.speech_key) args.emplace_back("speech");
    if (wanted.ai_key) args.emplace_back("ai");
    const platform::ProcessResult child =
        platform::run_process(executable.string(), args, std::nullopt, deadline);
    if (!child.started)
        return unreachable("the keychain reader could not be started (" + child.error + ")");
    if (child.timed_out) return unreachable(keychain_no_answer_within(deadline));
    // The answer is tried before the exit code, so a complete answer counts even if the child
    // ended badly afterwards.
    if (auto keys = decode_keychain_answer(child.stdout_text)) return std::move(*keys);
    // Codes above 128 are read as 128 plus the signal number: 139 is reported as signal 11, while
    // 128 itself is an exit status.
    if (child.exit_code > 128)
        return unreachable("the keychain reader ended without an answer (signal " +
                           std::to_string(child.exit_code - 128) + ")");
    if (child.exit_code != 0)
        return unreachable("the keychain reader ended without an answer (exit status " +
                           std::to_string(child.exit_code) + ")");
    return unreachable("the keychain reader's answer could not be read");
}

}  // namespace zuxa
