/*
 * Builds one Settings value by layering its sources: an injected environment lookup, keys already
 * taken from the keychain, and an INI file flattened into a "section/key" map. A setting starts at
 * the default in its member initialiser and is overwritten only by a value that counts as usable,
 * so an empty variable falls through to the file instead of blanking the default. Keys also record
 * which source won. A bad keeping time does not stop loading; it leaves a message in the result.
 */
#include "shell/settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "shell/build_info.h"
#include "shell/keychain_lookup.h"
#include "shell/utf8_path.h"
#include "text/ascii.h"

namespace zuxa {
namespace fs = std::filesystem;

namespace {

using text::trim;

// A service key as given, without the white space around it; one that is only white space and
// quotes (a placeholder such as KEY="" or '') is not set.
std::string key_text(const std::string& value) {
    const std::string text = trim(value);
    // Used both to test and to clean a key, so a quoted blank in one source does not hide a real
    // key in another.
    if (text.find_first_not_of(" \t\r\n\"'") == std::string::npos) return "";
    return text;
}

// "section/key" -> value, from an INI file as QSettings writes it.
std::map<std::string, std::string> read_ini(const fs::path& file) {
    // A missing file only leaves the stream failed: the loop never runs and the empty map makes
    // every lookup fall back to the defaults.
    std::map<std::string, std::string> values;
    std::ifstream in(file, std::ios::binary);  // CR is trimmed with the other white space
    std::string line;
    std::string section;
    bool first = true;
    while (std::getline(in, line)) {
        // Notepad starts a UTF-8 file with a byte-order mark.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // Matching both brackets means the line has at least two characters, so size() - 2 cannot
        // wrap; "[]" gives an empty section name.
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            // QSettings writes keys without a group under [General], so these are stored with no
            // "section/" prefix.
            if (section == "General") section.clear();
            continue;
        }
        // Only the first '=' splits, so a value may contain more of them: "a=b=c" gives key "a"
        // and value "b=c".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // The size check keeps a lone quote from counting as both ends. White space inside the
        // quotes survives, since trimming came before.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Assignment, not insertion: when a key is repeated, the last line wins.
        values[section.empty() ? key : section + "/" + key] = value;
    }
    return values;
}

// The keeping time as written: a whole number of days from 1 to MAX_KEEP_DAYS, or "forever"
// (as is no value at all). Anything else keeps everything and says why.
void read_keep_days(Settings& s, const std::string& written, const char* where) {
    const std::string value = trim(written);
    if (value.empty() || text::to_lower_ascii(value) == "forever") return;
    // At most nine digits keeps std::stoi within a 32-bit int, so it cannot throw. "999999999"
    // still converts and is then refused by the range check.
    const bool digits =
        value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
    // 0 stands for "not a number" and lies outside the accepted range, so "abc", "-5" and "0" all
    // end in the problem text, with keep_days left unset.
    const int days = digits ? std::stoi(value) : 0;
    if (days >= 1 && days <= Settings::MAX_KEEP_DAYS) {
        s.keep_days = days;
        return;
    }
    s.keep_days_problem =
        std::string(where) + " is '" + value + "', which is no number of days from 1 to " +
        std::to_string(Settings::MAX_KEEP_DAYS) + " (or 'forever'): utterances are kept forever";
}

}  // namespace

std::optional<std::string> Settings::process_env(const std::string& name) {
    return environment_variable(name);
}

fs::path Settings::default_file(const EnvLookup& env) {
    if (std::string_view(BUILD_OS_TYPE) == "windows") {
        // An APPDATA that is set but empty counts as unset; otherwise the path would become
        // relative to the working directory.
        if (auto appdata = env("APPDATA"); appdata && !appdata->empty()) {
            return path_from_utf8(*appdata) / "Zuxa" / "zuxa.conf";
        }
        return path_from_utf8(env("USERPROFILE").value_or(".")) / "AppData" / "Roaming" / "Zuxa" /
               "zuxa.conf";
    }
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
        return path_from_utf8(*xdg) / "zuxa" / "zuxa.conf";
    }
    return path_from_utf8(env("HOME").value_or(".")) / ".config" / "zuxa" / "zuxa.conf";
}

Settings Settings::load(const EnvLookup& env, const fs::path& file) {
    return load(env, file, KeychainKeys{});
}

Settings Settings::load(const EnvLookup& env, const fs::path& file, const KeychainKeys& keychain) {
    Settings s;
    const auto ini = read_ini(file);
    // Leaves `target` alone when neither source has a usable value, which is how the defaults
    // survive. A null `env_name` means the setting comes from the file only.
    auto pick = [&](std::string& target, const char* env_name, const char* file_key,
                    std::string (*clean)(const std::string&) = nullptr) {
        auto usable = [clean](const std::string& value) { return clean ? clean(value) : value; };
        if (env_name != nullptr) {
            if (auto v = env(env_name); v && !usable(*v).empty()) {
                target = usable(*v);
                return;
            }
        }
        if (auto it = ini.find(file_key); it != ini.end() && !usable(it->second).empty()) {
            target = usable(it->second);
        }
    };
    // Goes from the weakest source to the strongest, each overwriting the last. The file is read
    // first, even if a stronger source wins, because `in_file` must tell whether it holds a key.
    // That test relies on `target` being empty on entry, so a key must not get a default value.
    auto pick_key = [&](std::string& target, Source& source, bool& in_file, const char* env_name,
                        const std::optional<std::string>& from_keychain, const char* file_key) {
        pick(target, nullptr, file_key, key_text);
        in_file = !target.empty();
        source = in_file ? Source::file : Source::none;
        if (from_keychain && !key_text(*from_keychain).empty()) {
            target = key_text(*from_keychain);
            source = Source::keychain;
        }
        if (auto v = env(env_name); v && !key_text(*v).empty()) {
            target = key_text(*v);
            source = Source::environment;
        }
    };
    pick_key(s.speech_key, s.speech_key_source, s.speech_key_in_file, "SPEECH_KEY",
             keychain.speech_key, "speech/key");
    pick(s.stt_host, "ZUXA_STT_HOST", "speech/stt_host");
    pick(s.tts_host, "ZUXA_TTS_HOST", "speech/tts_host");
    pick_key(s.ai_key, s.ai_key_source, s.ai_key_in_file, "OPENAI_API_KEY", keychain.ai_key,
             "ai/key");
    pick(s.ai_base_url, "OPENAI_BASE_URL", "ai/base_url");
    pick(s.link_linkedin, nullptr, "links/linkedin");
    pick(s.link_whatsapp, nullptr, "links/whatsapp");
    pick(s.link_facebook, nullptr, "links/facebook");
    pick(s.link_instagram, nullptr, "links/instagram");
    pick(s.link_maker, nullptr, "links/maker");
    {
        // Goes through a string so that any non-empty variable beats the file: "0" in the
        // environment turns off a "true" in the file. "Yes" is folded to "yes" and counts as on;
        // unknown words count as off.
        std::string off;
        pick(off, "ZUXA_OFF_THE_RECORD", "dictation/off_the_record");
        off = trim(off);
        for (char& c : off) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        s.off_the_record = off == "true" || off == "1" || off == "yes" || off == "on";
    }
    // A variable that is not blank settles the matter even when it is invalid: "abc" here with 30
    // in the file keeps everything and does not fall back to 30 days.
    if (auto v = env("ZUXA_KEEP_DAYS"); v && !trim(*v).empty()) {
        read_keep_days(s, *v, "ZUXA_KEEP_DAYS");
    } else if (auto it = ini.find("store/keep_days"); it != ini.end()) {
        read_keep_days(s, it->second, "keep_days under [store]");
    }
    if (auto v = env("ZUXA_DB"); v && !trim(*v).empty()) {
        s.database = trim(*v);
        s.database_source = Source::environment;
    } else if (auto it = ini.find("store/database"); it != ini.end() && !it->second.empty()) {
        s.database = it->second;
        s.database_source = Source::file;
    }
    return s;
}

}  // namespace zuxa
