/*
 * Asks for the start-up keys on a detached thread and collects them through a future, with a
 * deadline that counts from the start of the lookup. The overloads of start all end in the one
 * that takes a function; those given a keychain wrap the blocking read in it. The thread and the
 * lookup share one atomic flag, which tells whether the thread is still working after a wait has
 * given up.
 */
#include "shell/keychain_lookup.h"

#include <thread>
#include <utility>

#include "shell/keychain_answer.h"
#include "shell/settings.h"

namespace zuxa {

// With an empty path and no keychain keys passed in, a key is left out of the question exactly
// when its source comes back as the environment.
KeychainLookup::Wanted KeychainLookup::Wanted::missing_from(const Settings::EnvLookup& env) {
    // The same reading of the environment as Settings::load's, without a file.
    const Settings from_env = Settings::load(env, std::filesystem::path{}, KeychainKeys{});
    return {from_env.speech_key_source != Settings::Source::environment,
            from_env.ai_key_source != Settings::Source::environment};
}

KeychainLookup KeychainLookup::start(std::shared_ptr<Keychain> keychain) {
    return start(std::move(keychain), Wanted{});
}

KeychainLookup KeychainLookup::start(std::shared_ptr<Keychain> keychain, Wanted wanted) {
    return start(std::function<KeychainKeys()>(
        [keychain = std::move(keychain), wanted] { return read(*keychain, wanted); }));
}

KeychainKeys KeychainLookup::read(Keychain& keychain, Wanted wanted) {
    KeychainKeys keys;
    keys.asked = true;
    keys.reachable = true;
    for (std::optional<std::string>* target : {&keys.speech_key, &keys.ai_key}) {
        const bool speech = target == &keys.speech_key;
        if (!(speech ? wanted.speech_key : wanted.ai_key)) continue;
        const char* entry = speech ? SPEECH_KEY_ENTRY : AI_KEY_ENTRY;
        KeychainResult result = keychain.read_key(entry);
        if (result.outcome == KeychainResult::Outcome::failed) {
            keys.reachable = false;
            keys.problem = result.message;
            // A failure on the second key also drops the first one already read, so an unreachable
            // result never carries keys; decode_keychain_answer refuses that mix.
            keys.speech_key.reset();
            keys.ai_key.reset();
            break;
        }
        // An entry that is not found or is empty leaves its key unset, while the keychain still
        // counts as reachable.
        if (result.ok() && !result.secret.empty()) *target = std::move(result.secret);
    }
    return keys;
}

KeychainLookup KeychainLookup::start(std::function<KeychainKeys()> read) {
    // Shared ownership, because the thread may outlive the lookup and the lookup may outlive the
    // thread.
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::packaged_task<KeychainKeys()> task([read = std::move(read), running] {
        // The destructor clears the flag even when read throws. It runs before the task makes its
        // result ready, so once wait has an answer, still_running is false.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = false; }
        } done{*running};
        return read();
    });
    KeychainLookup lookup;
    // The future has to be taken before the task is moved into the thread.
    lookup.answer_ = task.get_future();
    lookup.running_ = running;
    lookup.started_ = std::chrono::steady_clock::now();
    // A future from a packaged_task does not block in its destructor, unlike one from std::async,
    // so dropping the lookup never waits for this thread.
    std::thread(std::move(task)).detach();
    return lookup;
}

KeychainKeys KeychainLookup::wait(std::chrono::milliseconds timeout) {
    // True for a lookup that was never started, and also after an answer was taken, since get()
    // empties the future. The result then has asked set to false.
    if (!answer_.valid()) return {};
    // With a timeout of 5 s, a call made 3 s after the start waits 2 s at most; a call after the
    // deadline only checks whether the answer is there.
    if (answer_.wait_until(started_ + timeout) != std::future_status::ready) {
        KeychainKeys keys;
        keys.asked = true;
        keys.problem = keychain_no_answer_within(timeout);
        return keys;
    }
    // An exception thrown by the read function is rethrown here, on the waiting thread.
    return answer_.get();
}

std::vector<std::string> KeychainLookup::start_up_lines(const KeychainKeys& keys,
                                                        const Settings& settings,
                                                        const std::filesystem::path& file) {
    std::vector<std::string> lines;
    if (!keys.asked) return lines;
    if (!keys.reachable) {
        lines.push_back("System keychain not available (" + keys.problem +
                        "); the keys come from the environment and the settings file");
        return lines;
    }
    struct Entry {
        bool in_file;
        const char* name;
        const char* verb_arg;
    };
    for (const Entry& e : {Entry{settings.speech_key_in_file, "speech key", "speech"},
                           Entry{settings.ai_key_in_file, "AI key", "ai"}}) {
        if (!e.in_file) continue;
        lines.push_back("The " + std::string(e.name) + " is kept in the clear in " + file.string() +
                        "; to move it into the system keychain, run: zuxa " +
                        "set-key --from-file " + e.verb_arg);
    }
    return lines;
}

}  // namespace zuxa
