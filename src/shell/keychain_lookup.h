#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/keychain.h"
#include "shell/settings.h"

namespace zuxa {

// What the keychain gave at start-up. `reachable` false: `problem` says why, and the keys come
// from the other sources.
struct KeychainKeys {
    bool asked = false;
    bool reachable = false;
    std::string problem;
    std::optional<std::string> speech_key;
    std::optional<std::string> ai_key;
};

// The one start-up question to the keychain, on a thread of its own so that the window thread
// goes on with its work; the answer is awaited with a time-out, so that a keychain that hangs
// (a locked keyring showing a prompt, a stuck bus) cannot hold start-up.
class KeychainLookup {
  public:
    // Which keys to ask for.
    struct Wanted {
        bool speech_key = true;
        bool ai_key = true;
        bool any() const { return speech_key || ai_key; }
        // The keys the environment `env` does not give: a key it gives wins over the keychain's,
        // so asking for it would only cost start-up the keychain's time.
        static Wanted missing_from(const Settings::EnvLookup& env);
    };

    // Starts reading the `wanted` keys (both by default). The thread keeps `keychain` alive and
    // is left behind when it does not finish in time.
    static KeychainLookup start(std::shared_ptr<Keychain> keychain, Wanted wanted);
    static KeychainLookup start(std::shared_ptr<Keychain> keychain);
    // Starts `read`, which asks the keychain some other way (another process, say).
    static KeychainLookup start(std::function<KeychainKeys()> read);
    // The `wanted` keys as `keychain` gives them, asked on the calling thread: the first call
    // that fails makes the keychain unreachable, with no keys.
    static KeychainKeys read(Keychain& keychain, Wanted wanted);
    // A lookup that was never started (nothing to ask).
    KeychainLookup() = default;

    // The answer, waiting for it until `timeout` after the start at most (start-up asks early
    // and takes the answer where a key is first needed). Call once.
    KeychainKeys wait(std::chrono::milliseconds timeout);
    // The thread is still at work (it was left behind): the process should not tear down what
    // it may be using.
    bool still_running() const { return running_ && running_->load(); }

    // The log lines start-up shows about the keychain: one when it could not be used, and for
    // each key still kept in the settings file `file` while the keychain works, the command
    // that moves it. No line holds a key.
    static std::vector<std::string> start_up_lines(const KeychainKeys& keys,
                                                   const Settings& settings,
                                                   const std::filesystem::path& file);

  private:
    std::future<KeychainKeys> answer_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace zuxa
