/*
 * Drives run_set_key with a fake keychain, a scripted key reader, a map for the environment and a
 * settings file in a temporary folder, then checks status, messages, stored entries and the bytes
 * of the file. The fixture's fields serve as input and as record: a test fills input, env,
 * keychain or the file, calls run(), and then reads out, err, prompts and keychain_made. Prompts
 * and the counter add up over the runs of one test, while out and err hold the latest run only.
 * With each call run() also checks that SECRET appears in neither stream.
 */
#include "app/set_key_verb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "support/fake_keychain.h"

namespace zuxa::test {
namespace {

// Mixes ASCII with two-byte and three-byte UTF-8 characters, so a store that changes or drops
// bytes outside ASCII is noticed.
constexpr const char* SECRET = "sk-Ünïcødé-€-✓-0123";

class SetKeyVerbTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::map<std::string, std::string> env;
    // What the key reader returns; nullopt means that it got no key at all.
    std::optional<std::string> input = std::string(SECRET) + "\n";
    std::vector<std::string> prompts;
    // Counts how often the command asked for a keychain. Zero proves that it gave up before it got
    // that far.
    int keychain_made = 0;
    std::string out, err;

    std::filesystem::path file() const {
        return dir.filePath(QStringLiteral("zuxa.conf")).toStdString();
    }

    int run(const std::vector<std::string>& args) {
        SetKeyDeps deps;
        // Reads the member when called, so a test may swap in another keychain before run().
        deps.keychain = [this] {
            ++keychain_made;
            return keychain;
        };
        deps.read_key = [this](const std::string& prompt) {
            prompts.push_back(prompt);
            return input;
        };
        deps.env = [this](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        deps.settings_file = file();
        std::ostringstream o, e;
        const int status = run_set_key(args, o, e, deps);
        out = o.str();
        err = e.str();
        EXPECT_EQ(out.find(SECRET), std::string::npos) << out;
        EXPECT_EQ(err.find(SECRET), std::string::npos) << err;
        return status;
    }
};

TEST_F(SetKeyVerbTest, StoresTheKeyFromStandardInputUnderItsEntry) {
    struct Case {
        std::string word;
        const char* entry;
        const char* confirmation;
    };
    for (const Case& c : {Case{"speech", SPEECH_KEY_ENTRY, "Speech key stored"},
                          Case{"ai", AI_KEY_ENTRY, "AI key stored"}}) {
        ASSERT_EQ(run({c.word}), 0) << err;
        EXPECT_EQ(keychain->entries[c.entry], SECRET);
        EXPECT_NE(out.find(c.confirmation), std::string::npos) << out;
        EXPECT_TRUE(err.empty()) << err;
    }
    // Both runs append here, so this checks the wording, the order and that each run asked once.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Speech key: ", "AI key: "}));
    EXPECT_FALSE(std::filesystem::exists(file())) << "never falls back to the file";
}

TEST_F(SetKeyVerbTest, SurroundingWhiteSpaceAndLineEndsAreNotPartOfTheKey) {
    // Two spaces in front, a space and a carriage return behind; what is left after trimming must
    // equal SECRET byte for byte.
    input = std::string("  ") + SECRET + " \r";
    ASSERT_EQ(run({"speech"}), 0) << err;
    EXPECT_EQ(keychain->entries[SPEECH_KEY_ENTRY], SECRET);
}

// The option is accepted before and after the word; both orders are used below.
TEST_F(SetKeyVerbTest, DeleteRemovesOnlyThatEntryAndReadsNothing) {
    keychain->entries = {{SPEECH_KEY_ENTRY, "a"}, {AI_KEY_ENTRY, "b"}};
    ASSERT_EQ(run({"--delete", "speech"}), 0) << err;
    EXPECT_EQ(keychain->entries.count(SPEECH_KEY_ENTRY), 0u);
    EXPECT_EQ(keychain->entries[AI_KEY_ENTRY], "b");
    EXPECT_TRUE(prompts.empty());
    EXPECT_NE(out.find("Speech key removed"), std::string::npos) << out;
    // Removing what is not there is done too.
    EXPECT_EQ(run({"speech", "--delete"}), 0) << err;
}

TEST_F(SetKeyVerbTest, AnUnavailableKeychainIsStatusOneAndNothingIsWrittenElsewhere) {
    // The text in brackets in the message is this failure, passed on from the keychain; storing
    // and deleting must both report it.
    keychain->failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"speech"}, std::vector<std::string>{"--delete", "ai"}}) {
        EXPECT_EQ(run(args), 1);
        EXPECT_NE(err.find("system keychain is not available (Cannot autolaunch"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(out.empty()) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SetKeyVerbTest, NoKeyOnStandardInputStoresNothing) {
    // The second input is there but trims down to nothing, and must count as no key just like the
    // missing one.
    for (const std::optional<std::string>& given :
         {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
        input = given;
        EXPECT_EQ(run({"ai"}), 1);
        EXPECT_NE(err.find("no key given"), std::string::npos) << err;
    }
    EXPECT_TRUE(keychain->entries.empty());
    // The key is checked before a keychain is created, so an empty input never touches it.
    EXPECT_EQ(keychain_made, 0);
}

TEST_F(SetKeyVerbTest, BadArgumentsAreStatusTwoAndAreNeverRepeated) {
    // A key pasted onto the command line must not be echoed back.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{SECRET},
          std::vector<std::string>{"speech", SECRET}, std::vector<std::string>{"--delete"},
          std::vector<std::string>{"speech", "ai"}}) {
        // For the two lists that hold SECRET, run() itself makes sure that the usage message does
        // not contain it.
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.find("Usage: zuxa set-key"), std::string::npos) << err;
    }
    EXPECT_EQ(keychain_made, 0);
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.find("Usage: zuxa set-key"), std::string::npos);
}

TEST_F(SetKeyVerbTest, SaysWhichOtherSourceStillWinsOrHoldsTheKey) {
    env["SPEECH_KEY"] = "from-env";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before run() looks at it.
    std::ofstream(file()) << "[speech]\nkey=in-the-file\n";
    ASSERT_EQ(run({"speech"}), 0) << err;
    EXPECT_NE(out.find("SPEECH_KEY is set in this environment"), std::string::npos) << out;
    EXPECT_NE(out.find("still holds this key in the clear"), std::string::npos) << out;
    EXPECT_NE(out.find("zuxa set-key --from-file speech"), std::string::npos) << out;
    // The notes may name the source but not its value. run() searches for SECRET only, so these
    // two values need checks of their own.
    EXPECT_EQ(out.find("in-the-file"), std::string::npos);
    EXPECT_EQ(out.find("from-env"), std::string::npos);
    // The AI key has neither.
    ASSERT_EQ(run({"ai"}), 0) << err;
    EXPECT_EQ(out.find("Note:"), std::string::npos) << out;
}

// Binary mode keeps "\r\n" as it is on platforms that translate line ends, so files can be
// compared byte by byte.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SetKeyVerbTest, AKeyTheKeychainCannotKeepIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string key;
        const char* why;
    };
    // The explicit length 12 is 3 + 1 + 8 bytes; without it the string would end at the NUL, as
    // plain "new". The hex escapes end where they should because "k" is no hex digit; a letter
    // from a to f in its place would be read as part of the escape.
    const std::vector<Case> cases = {
        {std::string("new\0key-part", 12), "the key holds a NUL character"},
        {"new\xffkey-part", "the key is not valid UTF-8 text"},
        {"new\xc0\xafkey-part", "the key is not valid UTF-8 text"},      // overlong "/"
        {"new\xed\xa0\x80key-part", "the key is not valid UTF-8 text"},  // a surrogate
        {"new-key-part\xe2\x82", "the key is not valid UTF-8 text"},     // cut short
    };
    std::ofstream(file(), std::ios::binary) << "[ai]\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A good key is in place first, so that an overwrite or a removal by the refused run would
        // show.
        keychain->entries = {{AI_KEY_ENTRY, "the-good-key"}};
        input = c.key + "\n";
        EXPECT_EQ(run({"ai"}), 1);
        EXPECT_NE(err.find(std::string("zuxa set-key: ") + c.why +
                           ", which the system keychain cannot keep; nothing was stored"),
                  std::string::npos)
            << err;
        // Through the settings file just the same.
        std::ofstream(file(), std::ios::binary) << "[ai]\nkey=" << c.key << "\n";
        EXPECT_EQ(run({"--from-file", "ai"}), 1);
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // A refused move must leave the key in the file, as it has not been stored anywhere else.
        EXPECT_EQ(read(file()), "[ai]\nkey=" + c.key + "\n");

        EXPECT_EQ(keychain->entries,
                  (std::map<std::string, std::string>{{AI_KEY_ENTRY, "the-good-key"}}));
        EXPECT_EQ(keychain->calls, 0);
        // Each key above contains "key-part", so one search finds an echo of any of them; run()
        // would miss it, since it looks for SECRET.
        EXPECT_EQ((out + err).find("key-part"), std::string::npos) << out << err;
    }
}

// A keychain that keeps only the first eight bytes of what it is given.
class CuttingKeychain : public FakeKeychain {
  public:
    std::string refuse_writes_of;  // a write of this value fails
    // Passes on at most eight bytes, so the loss shows only when the entry is read back. SECRET
    // shrinks to "sk-Ünï" (3 + 2 + 1 + 2 bytes), while "old-key" with its seven bytes passes whole
    // and can be put back.
    KeychainResult write_key(const std::string& entry, const std::string& secret) override {
        // An empty refuse_writes_of refuses nothing; without the first test it would match a write
        // of an empty value.
        if (!refuse_writes_of.empty() && secret == refuse_writes_of)
            return {KeychainResult::Outcome::failed, {}, "refused"};
        return FakeKeychain::write_key(entry, secret.substr(0, 8));
    }
};

TEST_F(SetKeyVerbTest, AKeyThatDoesNotReadBackLeavesTheEntryAsItWas) {
    // Both pointers share one object: the command uses it as keychain, and the test reaches
    // refuse_writes_of through cutting.
    auto cutting = std::make_shared<CuttingKeychain>();
    keychain = cutting;
    struct Case {
        std::optional<std::string> before;  // the entry's value; nullopt: no entry
        bool put_back_fails;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"old-key", false, "; the previous key was put back"},
        {std::nullopt, false, "; the entry was removed again"},
        {"old-key", true, "; the previous key could not be put back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        cutting->entries.clear();
        if (c.before) cutting->entries[AI_KEY_ENTRY] = *c.before;
        // Refusing just "old-key" lets the first write of SECRET through and fails the later one
        // that should restore the entry.
        cutting->refuse_writes_of = c.put_back_fails ? "old-key" : "";
        EXPECT_EQ(run({"ai"}), 1);
        EXPECT_NE(err.find(std::string("zuxa set-key: the system keychain did not keep the key") +
                           c.says),
                  std::string::npos)
            << err;
        EXPECT_TRUE(out.empty()) << out;
        // When putting back fails, the old value is gone, so there is no earlier state to compare
        // with.
        if (c.put_back_fails) continue;
        if (c.before) {
            EXPECT_EQ(cutting->entries[AI_KEY_ENTRY], *c.before);
        } else {
            EXPECT_EQ(cutting->entries.count(AI_KEY_ENTRY), 0u);
        }
    }
}

TEST_F(SetKeyVerbTest, FromFileMovesTheKeyAndLeavesTheRestOfTheFile) {
    // Both sections have a key line, and the lines end in "\r\n". Only the one under [speech] may
    // go, together with its line end; the comment, the other setting and the [ai] key must stay as
    // they are.
    const std::string before = std::string("; mine\r\n[speech]\r\nkey=") + SECRET +
                               "\r\nstt_host=ws://x\r\n[ai]\r\nkey=other\r\n";
    std::ofstream(file(), std::ios::binary) << before;
    ASSERT_EQ(run({"--from-file", "speech"}), 0) << err;
    EXPECT_EQ(keychain->entries[SPEECH_KEY_ENTRY], SECRET);
    EXPECT_EQ(read(file()), "; mine\r\n[speech]\r\nstt_host=ws://x\r\n[ai]\r\nkey=other\r\n");
    EXPECT_NE(out.find("Speech key moved from"), std::string::npos) << out;
    EXPECT_EQ(out.find("Note:"), std::string::npos) << out;
    EXPECT_TRUE(prompts.empty()) << "standard input is not read";
}

TEST_F(SetKeyVerbTest, FromFileWithoutAKeychainOrAKeyChangesNothing) {
    const std::string before = std::string("[ai]\nkey=") + SECRET + "\n";
    std::ofstream(file(), std::ios::binary) << before;
    // The file may lose its key only after the keychain has taken it. Here the store fails, so the
    // file must stay the same to the byte.
    keychain->failure = "no bus";
    EXPECT_EQ(run({"--from-file", "ai"}), 1);
    EXPECT_NE(err.find("nothing was stored"), std::string::npos) << err;
    EXPECT_EQ(read(file()), before);

    // With the keychain working again, the next refusal can come only from the file, which has an
    // [ai] key but none for speech.
    keychain->failure.clear();
    EXPECT_EQ(run({"--from-file", "speech"}), 1);
    EXPECT_NE(err.find("holds no speech key"), std::string::npos) << err;
    EXPECT_TRUE(keychain->entries.empty());
    EXPECT_EQ(read(file()), before);
    // Moving and deleting exclude each other, so this is a usage error and not a failure.
    EXPECT_EQ(run({"--from-file", "--delete", "ai"}), 2);
}

}  // namespace
}  // namespace zuxa::test
