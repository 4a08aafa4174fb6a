/*
 * Runs the key lookup end to end with a fake keychain, a made-up environment and a temporary
 * settings file. A test starts a lookup, waits for its KeychainKeys with a time limit, and hands
 * them with the environment and the file to Settings::load, which picks a source for each key. The
 * same keys and settings then go to start_up_lines, which turns them into messages for the user.
 * The fixture's keychain object is shared with the lookup, so entries, failure and delay must be
 * set before start, and its call counter tells how often it was asked.
 */
#include "shell/keychain_lookup.h"

#include <map>

#include "shell/settings.h"
#include "shell_test_support.h"
#include "support/fake_keychain.h"

namespace zuxa::test {
namespace {

using Source = Settings::Source;
using namespace std::chrono_literals;

// The map is copied into the closure, so the returned function stays valid after a temporary such
// as lookup({}) is gone. An absent name gives nullopt, while a name set to an empty string gives
// that empty string, a difference the blank-value case below depends on.
Settings::EnvLookup lookup(const std::map<std::string, std::string>& env) {
    return [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

class KeychainLookupTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so it must be declared after it. Only the path is made here: until a test
    // calls write, no such file exists, and Settings::load has to cope with that.
    fs::path file = dir.path() / "zuxa.conf";
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    // The stream is a temporary, so the text is flushed and closed when the statement ends, before
    // any load reads it. Earlier content is replaced.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(KeychainLookupTest, EachKeyComesFromTheEnvironmentThenTheKeychainThenTheFile) {
    struct Case {
        // Each flag applies to both keys at once, so one expected value and one source serve for
        // speech and AI alike.
        bool env, keychain, file;
        std::string expected;
        Source source;
    };
    const std::vector<Case> cases = {
        {true, true, true, "env", Source::environment},
        {false, true, true, "keychain", Source::keychain},
        {false, false, true, "file", Source::file},
        {true, false, true, "env", Source::environment},
        {false, true, false, "keychain", Source::keychain},
        {false, false, false, "", Source::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.env) + std::to_string(c.keychain) + std::to_string(c.file));
        write(c.file ? "[speech]\nkey=file\n[ai]\nkey=file\n" : "[speech]\nstt_host=ws://x\n");
        std::map<std::string, std::string> env;
        if (c.env) env = {{"SPEECH_KEY", "env"}, {"OPENAI_API_KEY", "env"}};
        // All rows use the same fake, so entries from the row before must go first.
        keychain->entries.clear();
        if (c.keychain) {
            keychain->entries = {{SPEECH_KEY_ENTRY, "keychain"}, {AI_KEY_ENTRY, "keychain"}};
        }
        const KeychainKeys keys = KeychainLookup::start(keychain).wait(5s);
        EXPECT_TRUE(keys.reachable);
        const Settings s = Settings::load(lookup(env), file, keys);
        EXPECT_EQ(s.speech_key, c.expected);
        EXPECT_EQ(s.ai_key, c.expected);
        EXPECT_EQ(s.speech_key_source, c.source);
        EXPECT_EQ(s.ai_key_source, c.source);
        // This flag tells whether the file holds a key, not whether that key was used: in the
        // first row the source is the environment and the flag is still true.
        EXPECT_EQ(s.speech_key_in_file, c.file);
        EXPECT_EQ(s.stt_host, c.file ? "wss://eastus.stt.speech.microsoft.com" : "ws://x");
    }
}

TEST_F(KeychainLookupTest, OnlyTheKeysTheEnvironmentLacksAreAskedFor) {
    struct Case {
        std::map<std::string, std::string> env;
        // One call is expected for each key asked for, so two missing keys make 2.
        int calls;
        bool speech_asked, ai_asked;
    };
    const std::vector<Case> cases = {
        {{}, 2, true, true},
        {{{"SPEECH_KEY", "env"}}, 1, false, true},
        {{{"OPENAI_API_KEY", "env"}}, 1, true, false},
        // Blank is not given: the keychain still has its say.
        {{{"SPEECH_KEY", "  "}, {"OPENAI_API_KEY", ""}}, 2, true, true},
        {{{"SPEECH_KEY", "env"}, {"OPENAI_API_KEY", "env"}}, 0, false, false},
    };
    keychain->entries = {{SPEECH_KEY_ENTRY, "keychain"}, {AI_KEY_ENTRY, "keychain"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        keychain->calls = 0;
        const auto wanted = KeychainLookup::Wanted::missing_from(lookup(c.env));
        // With both keys in the environment no lookup is started at all, and keys keeps its
        // default state with neither value set.
        EXPECT_EQ(wanted.any(), c.calls > 0);
        KeychainKeys keys;
        if (wanted.any()) keys = KeychainLookup::start(keychain, wanted).wait(5s);
        EXPECT_EQ(keychain->calls, c.calls);
        // The keychain holds both entries throughout, so a missing value here means the key was
        // not asked for, not that it was not found.
        EXPECT_EQ(keys.speech_key.has_value(), c.speech_asked);
        EXPECT_EQ(keys.ai_key.has_value(), c.ai_asked);
        // Whatever was not asked for comes from the environment all the same.
        const Settings s = Settings::load(lookup(c.env), file, keys);
        EXPECT_EQ(s.speech_key, c.speech_asked ? "keychain" : "env");
        EXPECT_EQ(s.ai_key, c.ai_asked ? "keychain" : "env");
    }
}

TEST_F(KeychainLookupTest, KeysOnlyInTheFileWhileTheKeychainWorksGetTheCommandThatMovesThem) {
    write("[speech]\nkey=file-speech-secret\n[ai]\nkey=file-ai-secret\n");
    // The AI key is in both places and the speech key in the file alone, yet a line is expected
    // for each, speech first: a copy left in the file is enough.
    keychain->entries = {{AI_KEY_ENTRY, "keychain-ai-secret"}};
    const KeychainKeys keys = KeychainLookup::start(keychain).wait(5s);
    const Settings s = Settings::load(lookup({}), file, keys);
    const auto lines = KeychainLookup::start_up_lines(keys, s, file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("run: zuxa set-key --from-file speech"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("run: zuxa set-key --from-file ai"), std::string::npos) << lines[1];
    // Every key value above contains the word "secret", so this one search catches any of them
    // leaking into a message.
    for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // The file is left as the user wrote it.
    EXPECT_EQ(read_file(file), "[speech]\nkey=file-speech-secret\n[ai]\nkey=file-ai-secret\n");
}

TEST_F(KeychainLookupTest, AnUnreachableKeychainIsOneLineAndTheOtherSourcesStillWork) {
    write("[speech]\nkey=file-speech-secret\n");
    keychain->failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
    keychain->entries = {{AI_KEY_ENTRY, "never-read"}};
    const KeychainKeys keys = KeychainLookup::start(keychain).wait(5s);
    EXPECT_FALSE(keys.reachable);
    // Both keys were wanted, so without the early stop the count would be 2.
    EXPECT_EQ(keychain->calls, 1) << "a failed keychain is not asked again";
    const Settings s = Settings::load(lookup({{"OPENAI_API_KEY", "env-ai"}}), file, keys);
    EXPECT_EQ(s.speech_key, "file-speech-secret");
    EXPECT_EQ(s.ai_key, "env-ai");
    const auto lines = KeychainLookup::start_up_lines(keys, s, file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("System keychain not available (Cannot autolaunch"), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("secret"), std::string::npos);
}

TEST_F(KeychainLookupTest, AKeychainThatDoesNotAnswerInTimeIsLeftBehind) {
    write("[speech]\nkey=file-speech\n");
    keychain->entries = {{SPEECH_KEY_ENTRY, "keychain-speech"}};
    // The delay is twenty times the 50 ms wait, which leaves room for the checks in between before
    // still_running is tested.
    keychain->delay = 1s;
    auto lookup_started = KeychainLookup::start(keychain);
    const KeychainKeys keys = lookup_started.wait(50ms);
    // A timeout keeps asked true with reachable false. That pair earns the user one line, whereas
    // a lookup that was never started earns none.
    EXPECT_TRUE(keys.asked);
    EXPECT_FALSE(keys.reachable);
    EXPECT_NE(keys.problem.find("no answer within 0.05 s"), std::string::npos) << keys.problem;
    const Settings s = Settings::load(lookup({}), file, keys);
    EXPECT_EQ(s.speech_key, "file-speech");
    EXPECT_EQ(KeychainLookup::start_up_lines(keys, s, file).size(), 1u);
    // Left behind, it still runs, and says when it is done.
    EXPECT_TRUE(lookup_started.still_running());
    EXPECT_TRUE(wait_until([&] { return !lookup_started.still_running(); }, 10s, 10ms));
}

TEST_F(KeychainLookupTest, NotAskedMeansNoLines) {
    write("[speech]\nkey=file-speech\n");
    // Default-constructed and never started, it must still accept wait and give back keys that
    // load can use.
    KeychainLookup never;
    const KeychainKeys keys = never.wait(5s);
    EXPECT_FALSE(keys.asked);
    EXPECT_FALSE(never.still_running());
    const Settings s = Settings::load(lookup({}), file, keys);
    EXPECT_EQ(s.speech_key, "file-speech");
    EXPECT_TRUE(KeychainLookup::start_up_lines(keys, s, file).empty());
}

}  // namespace
}  // namespace zuxa::test
