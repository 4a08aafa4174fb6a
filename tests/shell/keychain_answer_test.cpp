#include "shell/keychain_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuxa::test {
namespace {

KeychainKeys found(std::optional<std::string> speech, std::optional<std::string> ai) {
    KeychainKeys keys;
    keys.asked = true;
    keys.reachable = true;
    keys.speech_key = std::move(speech);
    keys.ai_key = std::move(ai);
    return keys;
}

KeychainKeys unreachable(const std::string& problem) {
    KeychainKeys keys;
    keys.asked = true;
    keys.problem = problem;
    return keys;
}

void expect_same(const KeychainKeys& got, const KeychainKeys& sent) {
    EXPECT_EQ(got.asked, sent.asked);
    EXPECT_EQ(got.reachable, sent.reachable);
    EXPECT_EQ(got.problem, sent.problem);
    EXPECT_EQ(got.speech_key, sent.speech_key);
    EXPECT_EQ(got.ai_key, sent.ai_key);
}

// Keys that break a reader splitting on separators: line breaks, the end marker and a whole
// record inside a key, a NUL, bytes that are not UTF-8, and the longest key there may be.
TEST(KeychainAnswerTest, EveryAnswerReadsBackAsItWasWritten) {
    const std::vector<KeychainKeys> answers = {
        found("speech-Ünïcødé-€-漢字-😀", "sk-0123456789"),
        found("two\nlines\n", "\r\nend\n"),
        found("end\n", "ai 3\nabc\nend\n"),
        found(std::string("nul\0inside", 10), std::string("\xff\xfe\x80", 3)),
        found(std::string(65536, 'k'), std::nullopt),
        found(std::nullopt, " leading and trailing spaces "),
        found(std::nullopt, std::nullopt),
        unreachable("Could not connect: No such file or directory"),
        unreachable("a reason\nover two lines"),
    };
    for (const KeychainKeys& sent : answers) {
        const std::string text = encode_keychain_answer(sent);
        SCOPED_TRACE(text.substr(0, 80));
        const auto got = decode_keychain_answer(text);
        ASSERT_TRUE(got.has_value());
        expect_same(*got, sent);
    }
}

// A reader that died half-way, a library that printed into the pipe, a record twice: no keys,
// and above all never part of one.
TEST(KeychainAnswerTest, AnythingButACompleteAnswerIsRefused) {
    const std::string good = encode_keychain_answer(found("speech-key\n2", "ai-key"));
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(decode_keychain_answer(good.substr(0, cut))) << "cut at " << cut;

    const std::vector<std::string> broken = {
        "garbage",
        "Qt: a warning\n" + good,
        good + "more",
        good + "\n",
        "zuxa-keys 2\nend\n",
        "zuxa-keys 1\nend",
        "zuxa-keys 1\nspeech 3\nabcd\nend\n",
        "zuxa-keys 1\nspeech 3\nabcXend\n",
        "zuxa-keys 1\nspeech 5\nabc\nend\n",
        "zuxa-keys 1\nspeech -3\nabc\nend\n",
        "zuxa-keys 1\nspeech +3\nabc\nend\n",
        "zuxa-keys 1\nspeech 3 \nabc\nend\n",
        "zuxa-keys 1\nspeech\nabc\nend\n",
        "zuxa-keys 1\nspeech 9999999\nabc\nend\n",
        "zuxa-keys 1\nspeech 65537\n" + std::string(65537, 'k') + "\nend\n",
        "zuxa-keys 1\nspeech 0\n\nend\n",
        "zuxa-keys 1\npassword 3\nabc\nend\n",
        "zuxa-keys 1\nspeech 3\nabc\nspeech 3\nxyz\nend\n",
        "zuxa-keys 1\nproblem 1\na\nproblem 1\nb\nend\n",
        "zuxa-keys 1\nproblem 6\nlocked\nai 3\nabc\nend\n",
    };
    for (const std::string& text : broken)
        EXPECT_FALSE(decode_keychain_answer(text)) << text.substr(0, 80);
}

}  // namespace
}  // namespace zuxa::test
