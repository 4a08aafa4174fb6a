#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zuxa {

struct KeychainKeys;

// Every setting of the program, read in one place and handed down. Each key comes from the
// environment, then the system keychain, then the settings file; the other settings from the
// environment, then the file. The keys are never logged or shown.
struct Settings {
    enum class Source { none, environment, keychain, file };

    std::string speech_key;
    std::string stt_host = "wss://eastus.stt.speech.microsoft.com";
    std::string tts_host = "https://eastus.tts.speech.microsoft.com";
    std::string ai_key;
    std::string ai_base_url = "https://api.openai.com/v1";
    std::string link_linkedin;
    std::string link_whatsapp;
    std::string link_facebook;
    std::string link_instagram;
    std::string link_maker;
    // The database file the user names (ZUXA_DB, store/database); empty: the standard place.
    // As given: a relative name is resolved by whoever opens it.
    std::string database;
    // Start with storing off (ZUXA_OFF_THE_RECORD, dictation/off_the_record: true/false).
    // Switched off by voice or tray, storing is on again at the next start.
    bool off_the_record = false;
    // How many days utterances are kept (ZUXA_KEEP_DAYS, store/keep_days): a row goes once its
    // day lies more than this many days back. Nothing: forever, also for a value that is no
    // whole number of days, which is then told in `keep_days_problem` (never delete on a typo).
    std::optional<int> keep_days;
    std::string keep_days_problem;
    Source database_source = Source::none;
    Source speech_key_source = Source::none;
    Source ai_key_source = Source::none;
    // The settings file holds a key (whether or not an earlier source won).
    bool speech_key_in_file = false;
    bool ai_key_in_file = false;

    using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

    // $XDG_CONFIG_HOME/zuxa/zuxa.conf (~/.config when unset), or %APPDATA%\Zuxa\zuxa.conf.
    static std::filesystem::path default_file(const EnvLookup& env);
    // Reads the environment through `env`, the keys that the keychain gave, and the INI-style
    // file at `file` (missing file: defaults).
    static Settings load(const EnvLookup& env, const std::filesystem::path& file);
    static Settings load(const EnvLookup& env, const std::filesystem::path& file,
                         const KeychainKeys& keychain);
    // The real process environment.
    static std::optional<std::string> process_env(const std::string& name);

    // The most store/keep_days takes: a hundred years.
    static constexpr int MAX_KEEP_DAYS = 36500;
};

}  // namespace zuxa
