// The start-up key lookup in a process of its own: the system keychain through the program's
// keychain reader (zuxa --read-keys, a child process), only for the keys the environment lacks,
// then the settings, as the program does it. Reads the expected keys from standard input
// ("speech=..." and "ai=..." lines) and prints, for each key, where it came from and whether it
// is the expected one, then the start-up lines; never a key.
//   keychain_probe CALL_TIMEOUT_MS WAIT_TIMEOUT_MS
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "app/keychain_child.h"
#include "shell/keychain_lookup.h"
#include "shell/settings.h"

namespace {

const char* source_name(zuxa::Settings::Source source) {
    switch (source) {
        case zuxa::Settings::Source::environment:
            return "environment";
        case zuxa::Settings::Source::keychain:
            return "keychain";
        case zuxa::Settings::Source::file:
            return "file";
        case zuxa::Settings::Source::none:
            break;
    }
    return "none";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::chrono::milliseconds call_timeout(std::stoi(argv[1]));
    const std::chrono::milliseconds wait_timeout(std::stoi(argv[2]));
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(std::cin, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) expected[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const auto wanted = zuxa::KeychainLookup::Wanted::missing_from(zuxa::Settings::process_env);
    zuxa::KeychainLookup lookup;
    if (wanted.any()) {
        lookup = zuxa::KeychainLookup::start(
            std::function<zuxa::KeychainKeys()>([wanted, call_timeout, wait_timeout] {
                return zuxa::read_keys_in_child(ZUXA_BINARY_DIR "/zuxa", wanted, call_timeout,
                                                wait_timeout);
            }));
    }
    const zuxa::KeychainKeys keys = lookup.wait(wait_timeout);
    const auto file = zuxa::Settings::default_file(zuxa::Settings::process_env);
    const zuxa::Settings settings = zuxa::Settings::load(zuxa::Settings::process_env, file, keys);
    auto report = [&](const char* name, const std::string& key, zuxa::Settings::Source source) {
        std::cout << name << "=" << source_name(source) << " "
                  << (key.empty()             ? "empty"
                      : key == expected[name] ? "match"
                                              : "differs")
                  << "\n";
    };
    report("speech", settings.speech_key, settings.speech_key_source);
    report("ai", settings.ai_key, settings.ai_key_source);
    for (const auto& line : zuxa::KeychainLookup::start_up_lines(keys, settings, file)) {
        std::cout << "line: " << line << "\n";
    }
    std::cout.flush();
    // A lookup left behind on a frozen keychain must not hold the process.
    std::_Exit(0);
}
