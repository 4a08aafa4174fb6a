#include "app/set_key_verb.h"

#include <exception>
#include <ostream>

#include "app/gui_module.h"
#include "app/user_folders.h"
#include "platform/secret_input.h"
#include "shell/settings_file_edit.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa {
namespace {

constexpr const char* USAGE =
    "Usage: zuxa set-key [--delete | --from-file] speech|ai\n"
    "\n"
    "Stores the Azure Speech key (speech) or the language-model key (ai) in the system\n"
    "keychain. The key is read from standard input: typed without echo on a terminal, or\n"
    "piped in (printf '%s' \"$KEY\" | zuxa set-key ai). It is never taken as an argument.\n"
    "\n"
    "  --delete      remove the key from the keychain\n"
    "  --from-file   move the key from the settings file into the keychain: store it there,\n"
    "                then delete its key= line from the file (nothing else in it changes)\n"
    "  --help        show this text\n";

struct KeyKind {
    const char* entry;
    const char* title;  // at the start of a sentence
    const char* env_name;
    const char* section;  // in the settings file
};

std::optional<KeyKind> key_kind(const std::string& word) {
    if (word == "speech") return KeyKind{SPEECH_KEY_ENTRY, "Speech key", "SPEECH_KEY", "speech"};
    if (word == "ai") return KeyKind{AI_KEY_ENTRY, "AI key", "OPENAI_API_KEY", "ai"};
    return std::nullopt;
}

Settings file_only(const SetKeyDeps& deps) {
    return Settings::load([](const std::string&) { return std::nullopt; }, deps.settings_file);
}

bool is_speech(const KeyKind& kind) {
    return kind.entry == std::string(SPEECH_KEY_ENTRY);
}

// Why the keychain could not keep `key` as it is, or nothing. The keychains take text: a NUL
// cuts the key short there and bytes that are not UTF-8 come back replaced, so either would
// replace a good key with a broken one. The text never includes the key.
std::optional<std::string> unstorable(const std::string& key) {
    if (key.find('\0') != std::string::npos) return "the key holds a NUL character";
    if (!text::is_valid_utf8(key)) return "the key is not valid UTF-8 text";
    return std::nullopt;
}

// Puts the entry back as `before` found it; what to add to the failure line.
std::string put_back(const KeyKind& kind, const KeychainResult& before, Keychain& keychain) {
    if (before.ok()) {
        const KeychainResult restored = keychain.write_key(kind.entry, before.secret);
        const KeychainResult check = restored.ok() ? keychain.read_key(kind.entry) : restored;
        if (check.ok() && check.secret == before.secret) return "; the previous key was put back";
        return "; the previous key could not be put back" +
               (check.message.empty() ? std::string() : " (" + check.message + ")");
    }
    if (before.outcome == KeychainResult::Outcome::not_found) {
        const KeychainResult removed = keychain.delete_key(kind.entry);
        if (removed.ok()) return "; the entry was removed again";
        return "; the entry could not be removed again (" + removed.message + ")";
    }
    return "; what it held before could not be read, so it was not put back";
}

// Stores and reads back: only a key that reads back the same counts as stored. One that does not
// is replaced by what the entry held before.
bool store(const KeyKind& kind, const std::string& key, Keychain& keychain, std::ostream& err) {
    const KeychainResult before = keychain.read_key(kind.entry);
    const KeychainResult written = keychain.write_key(kind.entry, key);
    if (!written.ok()) {
        err << "zuxa set-key: the system keychain is not available (" << written.message
            << "); nothing was stored\n";
        return false;
    }
    const KeychainResult back = keychain.read_key(kind.entry);
    if (!back.ok() || back.secret != key) {
        err << "zuxa set-key: the system keychain did not keep the key"
            << (back.message.empty() ? std::string() : " (" + back.message + ")")
            << put_back(kind, before, keychain) << "\n";
        return false;
    }
    return true;
}

// Refuses a key the keychain could not keep, before anything is written.
bool storable(const std::string& key, std::ostream& err) {
    if (const auto why = unstorable(key)) {
        err << "zuxa set-key: " << *why
            << ", which the system keychain cannot keep; nothing was stored\n";
        return false;
    }
    return true;
}

// Where else the program would find this key, which wins over or stays beside the keychain.
void print_other_sources(const KeyKind& kind, const SetKeyDeps& deps, std::ostream& out) {
    if (auto v = deps.env(kind.env_name); v && !v->empty()) {
        out << "Note: " << kind.env_name
            << " is set in this environment; while it is, it wins over the keychain.\n";
    }
    const Settings file = file_only(deps);
    if (is_speech(kind) ? file.speech_key_in_file : file.ai_key_in_file) {
        out << "Note: " << deps.settings_file.string()
            << " still holds this key in the clear (the key= line under [" << kind.section
            << "]); zuxa set-key --from-file " << kind.section << " moves it here.\n";
    }
}

}  // namespace

SetKeyDeps SetKeyDeps::real() {
    SetKeyDeps deps;
    deps.keychain = [] { return keychain_from_module(SET_KEY_TIMEOUT); };
    deps.read_key = [](const std::string& prompt) { return platform::read_secret_line(prompt); };
    // The same environment and settings file as start-up uses.
    deps.env = environment_with_home();
    deps.settings_file = Settings::default_file(deps.env);
    return deps;
}

int run_set_key(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const SetKeyDeps& deps) {
    bool remove = false;
    bool from_file = false;
    std::optional<KeyKind> kind;
    int words = 0;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            out << USAGE;
            return 0;
        }
        if (arg == "--delete") {
            remove = true;
        } else if (arg == "--from-file") {
            from_file = true;
        } else {
            ++words;
            kind = key_kind(arg);
        }
    }
    // An unknown word may be a key pasted in the wrong place: it is never repeated.
    if (words != 1 || !kind || (remove && from_file)) {
        err << "zuxa set-key: name the key: speech or ai (the key itself is read from standard "
               "input, never from the command line)\n\n"
            << USAGE;
        return 2;
    }

    if (remove) {
        const KeychainResult result = deps.keychain()->delete_key(kind->entry);
        if (!result.ok()) {
            err << "zuxa set-key: the system keychain is not available (" << result.message
                << "); nothing was removed\n";
            return 1;
        }
        out << kind->title << " removed from the system keychain.\n";
        print_other_sources(*kind, deps, out);
        return 0;
    }

    if (from_file) {
        const Settings file = file_only(deps);
        const std::string key = is_speech(*kind) ? file.speech_key : file.ai_key;
        if (key.empty()) {
            err << "zuxa set-key: " << deps.settings_file.string() << " holds no "
                << (is_speech(*kind) ? "speech" : "AI") << " key; nothing was stored\n";
            return 1;
        }
        if (!storable(key, err) || !store(*kind, key, *deps.keychain(), err)) return 1;
        std::string error;
        if (!remove_setting_from_file(deps.settings_file, kind->section, "key", error)) {
            err << "zuxa set-key: " << kind->title
                << " stored in the system keychain, but the settings file could not be changed ("
                << error << "); delete the key= line under [" << kind->section
                << "] there yourself\n";
            return 1;
        }
        out << kind->title << " moved from " << deps.settings_file.string()
            << " into the system keychain.\n";
        print_other_sources(*kind, deps, out);
        return 0;
    }

    const std::optional<std::string> line = deps.read_key(std::string(kind->title) + ": ");
    const std::string key = text::trim(line.value_or(""));
    if (key.empty()) {
        err << "zuxa set-key: no key given on standard input; nothing was stored\n";
        return 1;
    }
    if (!storable(key, err) || !store(*kind, key, *deps.keychain(), err)) return 1;
    out << kind->title << " stored in the system keychain.\n";
    print_other_sources(*kind, deps, out);
    return 0;
}

CommandLineVerb set_key_verb() {
    return {"set-key", "store a service key in the system keychain (set-key --help)",
            [](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
                try {
                    return run_set_key(args, out, err, SetKeyDeps::real());
                } catch (const std::exception& error) {
                    // The keychain's module could not be loaded.
                    err << "zuxa set-key: " << error.what() << "; nothing was changed\n";
                    return 1;
                }
            }};
}

}  // namespace zuxa
