#pragma once

#include <string>

namespace zuxa {

// The name the program's entries carry in the keychain, and the entries' names (the same as
// the settings file's keys).
inline constexpr const char* KEYCHAIN_SERVICE = "zuxa";
inline constexpr const char* SPEECH_KEY_ENTRY = "speech/key";
inline constexpr const char* AI_KEY_ENTRY = "ai/key";

// The answer of one keychain operation. `message` says why it failed; it never holds a secret.
struct KeychainResult {
    enum class Outcome { ok, not_found, failed };
    Outcome outcome = Outcome::failed;
    std::string secret;  // a read's value when ok
    std::string message;

    bool ok() const { return outcome == Outcome::ok; }
};

// The system keychain (Secret Service, Credential Manager, macOS Keychain). The shell knows it
// only through this interface; the app fills it. Every call blocks until the keychain answers
// or the implementation's own time-out passes.
class Keychain {
  public:
    virtual ~Keychain() = default;
    virtual KeychainResult read_key(const std::string& entry) = 0;
    virtual KeychainResult write_key(const std::string& entry, const std::string& secret) = 0;
    // Removing an entry that does not exist is ok.
    virtual KeychainResult delete_key(const std::string& entry) = 0;
};

}  // namespace zuxa
