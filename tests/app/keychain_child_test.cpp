// Start-up's keychain reader: the child's side with a keychain in memory, the parent's side
// with the real process runner against stand-in children that answer, die, babble or hang.
#include "app/keychain_child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "shell/keychain_answer.h"
#include "support/fake_keychain.h"
#include "support/temp_dir.h"

namespace zuxa::test {
namespace {

using namespace std::chrono_literals;

// One command line for the child and the answer it must write. An empty problem means that the
// keychain was reachable.
struct ChildCase {
    const char* name;
    std::vector<std::string> args;
    std::string failure;  // the keychain's, when it fails
    bool speech, ai;      // which keys the answer holds
    std::string problem;
};

TEST(KeychainChildTest, TheChildAsksOnlyForTheNamedKeysAndWritesTheAnswer) {
    const std::vector<ChildCase> cases = {
        {"ai only", {"1500", "ai"}, "", false, true, ""},
        {"speech only", {"1500", "speech"}, "", true, false, ""},
        {"both", {"1500", "speech", "ai"}, "", true, true, ""},
        {"failing",
         {"1500", "speech", "ai"},
         "the collection is locked",
         false,
         false,
         "the collection is locked"},
    };
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto keychain = std::make_shared<FakeKeychain>();
        // The line break and the multi-byte character show that keys pass through the encoding
        // unchanged, whatever bytes they hold.
        keychain->entries = {{SPEECH_KEY_ENTRY, "speech\nkey"}, {AI_KEY_ENTRY, "ai-key-€"}};
        keychain->failure = c.failure;
        std::chrono::milliseconds given{0};
        std::ostringstream out;
        // The status is 0 even when the keychain fails, because the failure travels inside the
        // answer and the child itself did its work.
        EXPECT_EQ(run_read_keys(c.args, out,
                                [&](std::chrono::milliseconds timeout) {
                                    given = timeout;
                                    return keychain;
                                }),
                  0);
        // The first argument, in milliseconds, is handed on to the keychain factory as its
        // timeout.
        EXPECT_EQ(given, 1500ms);
        const auto keys = decode_keychain_answer(out.str());
        ASSERT_TRUE(keys.has_value()) << out.str();
        EXPECT_EQ(keys->reachable, c.problem.empty());
        EXPECT_EQ(keys->problem, c.problem);
        EXPECT_EQ(keys->speech_key,
                  c.speech ? std::optional<std::string>("speech\nkey") : std::nullopt);
        EXPECT_EQ(keys->ai_key, c.ai ? std::optional<std::string>("ai-key-€") : std::nullopt);
        // Only the named keys were asked for (the failing keychain at its first call).
        EXPECT_EQ(keychain->calls, c.failure.empty() ? int(c.speech) + int(c.ai) : 1);
    }
}

TEST(KeychainChildTest, AKeychainThatCannotBeMadeOrGivesNoReasonIsStillAnAnswer) {
    std::ostringstream out;
    // An exception from the factory does not leave run_read_keys: its message becomes the problem
    // in the answer.
    run_read_keys({"2000", "ai"}, out, [](std::chrono::milliseconds) -> std::shared_ptr<Keychain> {
        throw std::runtime_error("the window module libzuxa_gui.so is missing");
    });
    auto keys = decode_keychain_answer(out.str());
    ASSERT_TRUE(keys.has_value()) << out.str();
    EXPECT_EQ(keys->problem, "the window module libzuxa_gui.so is missing");

    std::ostringstream silent_out;
    run_read_keys({"2000", "ai"}, silent_out, [](std::chrono::milliseconds) {
        // Fails with an empty reason, for which the child must put in a text of its own, so that
        // the parent has something to show.
        struct NoReason : FakeKeychain {
            KeychainResult read_key(const std::string&) override {
                return {KeychainResult::Outcome::failed, {}, {}};
            }
        };
        return std::make_shared<NoReason>();
    });
    keys = decode_keychain_answer(silent_out.str());
    ASSERT_TRUE(keys.has_value()) << silent_out.str();
    EXPECT_FALSE(keys->reachable);
    EXPECT_EQ(keys->problem, "the keychain gave no reason");
}

TEST(KeychainChildTest, BadArgumentsWriteNothingAndNeverTouchTheKeychain) {
    // Covers a missing timeout or key name, a timeout that is no number, negative or too large,
    // and an unknown word after a valid one. The last shows that all the words are checked before
    // the keychain is made.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"2000"},
        {"ai"},
        {"x", "ai"},
        {"-5", "ai"},
        {"99999999", "ai"},
        {"2000", "ai", "sk-a-key-pasted-here"},
    };
    for (const auto& args : cases) {
        std::ostringstream out;
        bool made = false;
        EXPECT_EQ(run_read_keys(args, out,
                                [&](std::chrono::milliseconds) {
                                    made = true;
                                    return std::make_shared<FakeKeychain>();
                                }),
                  2);
        EXPECT_EQ(out.str(), "");
        EXPECT_FALSE(made);
    }
}

// Runs read_keys_in_child against small shell scripts. Each script first writes its arguments, one
// on each line, to the file "args" beside itself, which lets a test check the command line the
// parent built.
class KeychainParentTest : public ::testing::Test {
  protected:
    TempDir dir;
    // A stand-in for the program: a shell script that records its arguments, then does `body`.
    std::filesystem::path child(const std::string& body) {
        return dir.write("child",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n" + body,
                         true);
    }
    // Two separate limits: the fixed 2000 ms is passed to the child for its keychain, while
    // deadline is how long the parent waits for the child. The default of 10 s leaves room for a
    // slow machine.
    KeychainKeys read(const std::filesystem::path& program,
                      KeychainLookup::Wanted wanted = {true, true},
                      std::chrono::milliseconds deadline = 10s) {
        return read_keys_in_child(program, wanted, 2000ms, deadline);
    }
    // The keychain was asked but gave nothing: asked stays true, which keeps a failure distinct
    // from never having tried.
    static void expect_no_keys(const KeychainKeys& keys) {
        EXPECT_TRUE(keys.asked);
        EXPECT_FALSE(keys.reachable);
        EXPECT_FALSE(keys.speech_key.has_value());
        EXPECT_FALSE(keys.ai_key.has_value());
    }
};

TEST_F(KeychainParentTest, TheAnswerComesThroughThePipeByteForByteAndNoKeyOnTheCommandLine) {
    // "ab\ncd\nend": a key with line breaks and the end marker in it.
    const KeychainKeys keys =
        read(child("printf 'zuxa-keys 1\\nai 9\\nab\\ncd\\nend\\nend\\n'\n"), {false, true});
    EXPECT_TRUE(keys.asked);
    EXPECT_TRUE(keys.reachable) << keys.problem;
    EXPECT_EQ(keys.ai_key, std::optional<std::string>("ab\ncd\nend"));
    EXPECT_FALSE(keys.speech_key.has_value());
    EXPECT_EQ(dir.read("args"), "--read-keys\n2000\nai\n");

    // Only the arguments matter here: with both keys wanted, speech is named before ai.
    read(child("printf 'zuxa-keys 1\\nend\\n'\n"), {true, true});
    EXPECT_EQ(dir.read("args"), "--read-keys\n2000\nspeech\nai\n");
}

TEST_F(KeychainParentTest, AChildThatFailsIsAnUnreachableKeychainWithTheReason) {
    struct Case {
        const char* body;
        std::string problem;
    };
    // How the child ended is judged before what it wrote, so a signal or a non-zero status is
    // reported even after partial output. With a normal exit the answer must be whole: "ai 10"
    // followed by 3 bytes is refused, and so is a complete answer with other text in front of it.
    const std::vector<Case> cases = {
        {"kill -9 $$\n", "the keychain reader ended without an answer (signal 9)"},
        {"printf 'zuxa-keys 1\\nai 10\\nsk-'\nkill -9 $$\n",
         "the keychain reader ended without an answer (signal 9)"},
        {"echo 'some library talking'\nexit 3\n",
         "the keychain reader ended without an answer (exit status 3)"},
        {"printf 'zuxa-keys 1\\nai 10\\nsk-'\n", "the keychain reader's answer could not be read"},
        {"echo 'some library talking'\nprintf 'zuxa-keys 1\\nai 3\\nsk-\\nend\\n'\n",
         "the keychain reader's answer could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const KeychainKeys keys = read(child(c.body));
        expect_no_keys(keys);
        EXPECT_EQ(keys.problem, c.problem);
    }
    // Only the start of the message is compared, since the reason in the brackets comes from the
    // system.
    const KeychainKeys missing = read(dir.path() / "no-such-program");
    expect_no_keys(missing);
    EXPECT_EQ(missing.problem.rfind("the keychain reader could not be started (", 0), 0u)
        << missing.problem;
}

TEST_F(KeychainParentTest, AChildStillAtWorkAfterTheDeadlineIsStoppedAndSaysSo) {
    // exec replaces the shell with sleep under the same process id, so the id in the file is that
    // of the process the parent has to stop.
    const KeychainKeys keys =
        read(child("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n"), {true, true}, 1500ms);
    expect_no_keys(keys);
    EXPECT_EQ(keys.problem, "no answer within 1.5 s");
    const std::string pid = dir.read("pid");
    // Has to stop the test here, as std::stoi would throw on an empty text.
    ASSERT_FALSE(pid.empty()) << "the child never ran";
    // Signal 0 sends nothing and only checks that the process exists. ESRCH means that it is gone
    // and has been waited for as well, because a dead child that nobody has collected would still
    // be found.
    EXPECT_EQ(::kill(std::stoi(pid), 0), -1) << "the child still runs";
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace zuxa::test
