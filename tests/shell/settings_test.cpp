/*
 * Checks how settings are put together from the environment, a configuration file and built-in
 * defaults, and that loaded keys can be handed to the config holder. Tests write a file in a
 * temporary folder and pass Settings::load a lookup over a plain map, so the real environment of
 * the machine is not consulted through it. Most behaviour is laid out as tables whose rows pair a
 * file value and a variable with the expected result. The holder's state belongs to the process,
 * so its empty start is checked in a separate one.
 */
#include "shell/settings.h"

#include <map>

#include "shell/config.h"
#include "shell/file_logger.h"
#include "shell_test_support.h"

namespace zuxa::test {
namespace {

using Env = std::map<std::string, std::string>;

// The map is captured by value, so the lookup stays valid after a temporary Env passed to it is
// gone. An absent name gives nullopt and an empty variable gives an empty string, which lets the
// tests tell the two apart.
Settings::EnvLookup lookup(const Env& env) {
    return [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

class SettingsTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path file = dir.path() / "zuxa.conf";
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(SettingsTest, EnvironmentFirstThenFileThenDefaults) {
    // One file mixes the accepted forms: CRLF and LF ends, both comment signs, spaces around the
    // equals sign, a quoted value and an empty one. The base_url holds a second equals sign, so
    // only the first may split the line.
    write(
        "; written by hand\r\n"
        "[speech]\r\n"
        "key = file-speech-key\r\n"
        "stt_host=ws://127.0.0.1:9001\r\n"
        "[ai]\n"
        "key=\"file-ai-key\"\n"
        "base_url=http://127.0.0.1:9002/v1?a=b\n"
        "# comment\n"
        "[links]\n"
        "maker=https://example.org/maker\n"
        "linkedin=\n");
    struct Case {
        Env env;
        std::string speech_key, ai_key, stt_host, tts_host, base_url;
    };
    // The second row sets no variable for stt_host, so that value still comes from the file: the
    // choice is made for each setting, not for the whole source.
    const std::vector<Case> cases = {
        {{},
         "file-speech-key",
         "file-ai-key",
         "ws://127.0.0.1:9001",
         "https://eastus.tts.speech.microsoft.com",
         "http://127.0.0.1:9002/v1?a=b"},
        {{{"SPEECH_KEY", "env-speech"},
          {"OPENAI_API_KEY", "env-ai"},
          {"ZUXA_TTS_HOST", "http://127.0.0.1:9003"},
          {"OPENAI_BASE_URL", "http://127.0.0.1:1/v1"}},
         "env-speech",
         "env-ai",
         "ws://127.0.0.1:9001",
         "http://127.0.0.1:9003",
         "http://127.0.0.1:1/v1"},
        // An empty variable counts as unset.
        {{{"SPEECH_KEY", ""}},
         "file-speech-key",
         "file-ai-key",
         "ws://127.0.0.1:9001",
         "https://eastus.tts.speech.microsoft.com",
         "http://127.0.0.1:9002/v1?a=b"},
    };
    for (const auto& c : cases) {
        const Settings s = Settings::load(lookup(c.env), file);
        EXPECT_EQ(s.speech_key, c.speech_key);
        EXPECT_EQ(s.ai_key, c.ai_key);
        EXPECT_EQ(s.stt_host, c.stt_host);
        EXPECT_EQ(s.tts_host, c.tts_host);
        EXPECT_EQ(s.ai_base_url, c.base_url);
        EXPECT_EQ(s.link_maker, "https://example.org/maker");
        EXPECT_EQ(s.link_linkedin, "");
    }
}

TEST_F(SettingsTest, AByteOrderMarkAndCrlfLineEndsAreRead) {
    // As Notepad saves it.
    write(
        "\xEF\xBB\xBF[speech]\r\nkey=bom-key\r\n[ai]\r\nkey=ai-key\r\n[links]\r\n"
        "maker=https://example.org/Grüße\r\n");
    // If the mark were taken as part of the first line, [speech] would not be recognised as a
    // section and its key would be lost.
    const Settings s = Settings::load(lookup({}), file);
    EXPECT_EQ(s.speech_key, "bom-key");
    EXPECT_EQ(s.ai_key, "ai-key");
    EXPECT_EQ(s.link_maker, "https://example.org/Grüße");
}

TEST_F(SettingsTest, KeyOfOnlyWhiteSpaceOrQuotesIsNotSet) {
    // The speech key in the file is blank inside its quotes while the ai key is real, so one blank
    // variable shows both outcomes: nothing left to use, and a fall back to the file.
    write("[speech]\nkey=\"  \"\n[ai]\nkey=file-ai-key\n");
    struct Case {
        std::string env_value;
        std::string speech_key;  // what the file's blank key leaves
        std::string ai_key;
    };
    // A value made only of white space and quotes, in whatever mix, counts as not set. Otherwise
    // the outer white space goes, so " env-key \n" gives "env-key", but a quote inside the value
    // stays, as in a"b.
    const std::vector<Case> cases = {
        {"   ", "", "file-ai-key"}, {"\"\"", "", "file-ai-key"},
        {"''", "", "file-ai-key"},  {" \" ' \t", "", "file-ai-key"},
        {"\n", "", "file-ai-key"},  {" env-key \n", "env-key", "env-key"},
        {"a\"b", "a\"b", "a\"b"},
    };
    for (const auto& c : cases) {
        // The brackets make values of spaces or line ends visible in a failure message.
        SCOPED_TRACE("[" + c.env_value + "]");
        const Settings s = Settings::load(
            lookup({{"SPEECH_KEY", c.env_value}, {"OPENAI_API_KEY", c.env_value}}), file);
        EXPECT_EQ(s.speech_key, c.speech_key);
        EXPECT_EQ(s.ai_key, c.ai_key);
    }
}

TEST_F(SettingsTest, OffTheRecordIsOnlyWhatTheUserSet) {
    struct Case {
        std::optional<std::string> file_value;
        std::optional<std::string> env_value;
        bool off;
    };
    // Case and surrounding spaces do not matter, and a word that is not understood, such as maybe,
    // leaves the setting off. A variable of false beats true in the file.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false},
        {"true", std::nullopt, true},
        {" Yes ", std::nullopt, true},
        {"1", std::nullopt, true},
        {"false", std::nullopt, false},
        {"maybe", std::nullopt, false},
        {"true", "false", false},
        {std::nullopt, "ON", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_value.value_or("-") + " / " + c.env_value.value_or("-"));
        // Opening the stream truncates the file, so nothing from the row before remains; a row
        // without a file value loads an empty file.
        write(c.file_value ? "[dictation]\noff_the_record=" + *c.file_value + "\n" : "");
        Env env;
        // The variable is added only when the row has one, since indexing the map would otherwise
        // create it as an empty string.
        if (c.env_value) env["ZUXA_OFF_THE_RECORD"] = *c.env_value;
        EXPECT_EQ(Settings::load(lookup(env), file).off_the_record, c.off);
    }
}

TEST_F(SettingsTest, KeepDaysIsAWholeNumberOfDaysAndAnythingElseKeepsForever) {
    struct Case {
        std::optional<std::string> file_value;
        std::optional<std::string> env_value;
        std::optional<int> days;
        bool problem;
    };
    // Accepted are whole numbers from 1 to 36500, with spaces around them allowed. The word
    // forever and an empty value also mean no limit, but without a problem text. The rest must
    // match as a whole: 30d is not read as 30, 3O ends in a letter, and the twenty-digit number
    // must be refused and not wrap into range.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"30", std::nullopt, 30, false},
        {" 1 ", std::nullopt, 1, false},
        {"36500", std::nullopt, 36500, false},
        {"forever", std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, false},
        {"0", std::nullopt, std::nullopt, true},
        {"-5", std::nullopt, std::nullopt, true},
        {"30d", std::nullopt, std::nullopt, true},
        {"3O", std::nullopt, std::nullopt, true},
        {"7.5", std::nullopt, std::nullopt, true},
        {"36501", std::nullopt, std::nullopt, true},
        {"99999999999999999999", std::nullopt, std::nullopt, true},
        {"30", "7", 7, false},               // the environment wins
        {"30", "week", std::nullopt, true},  // also when it is a typo: nothing is deleted
        {"week", "FOREVER", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_value.value_or("-") + " / " + c.env_value.value_or("-"));
        write(c.file_value ? "[store]\nkeep_days=" + *c.file_value + "\n" : "");
        Env env;
        if (c.env_value) env["ZUXA_KEEP_DAYS"] = *c.env_value;
        const Settings s = Settings::load(lookup(env), file);
        EXPECT_EQ(s.keep_days, c.days);
        EXPECT_EQ(!s.keep_days_problem.empty(), c.problem) << s.keep_days_problem;
        if (c.problem) {
            EXPECT_NE(s.keep_days_problem.find("kept forever"), std::string::npos);
            // The message has to name the source that was used: the variable when the row sets
            // one, otherwise the file's section.
            EXPECT_NE(s.keep_days_problem.find(c.env_value ? "ZUXA_KEEP_DAYS" : "[store]"),
                      std::string::npos)
                << s.keep_days_problem;
        }
    }
}

TEST_F(SettingsTest, MissingFileGivesDefaults) {
    // Nothing was written at this path: a file that does not exist is a normal start and not an
    // error.
    const Settings s = Settings::load(lookup({}), dir.path() / "absent.conf");
    EXPECT_EQ(s.speech_key, "");
    EXPECT_EQ(s.ai_key, "");
    EXPECT_EQ(s.stt_host, "wss://eastus.stt.speech.microsoft.com");
    EXPECT_EQ(s.ai_base_url, "https://api.openai.com/v1");
}

TEST_F(SettingsTest, DefaultFileFollowsXdgConfigHome) {
    EXPECT_EQ(Settings::default_file(lookup({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}})),
              fs::path("/x/cfg/zuxa/zuxa.conf"));
    // An empty XDG_CONFIG_HOME is treated like an unset one, so the path falls back to .config
    // under HOME.
    EXPECT_EQ(Settings::default_file(lookup({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}})),
              fs::path("/h/.config/zuxa/zuxa.conf"));
}

// That no key is ever printed or logged is tested on the real program, end to end
// (KeysAreNeverPrintedOrLogged in tests/e2e): loading prints nothing of its own.
TEST_F(SettingsTest, FileKeysReachTheHolderPastBrokenLines) {
    // The unclosed section and the line without an equals sign must neither stop the load nor
    // discard the keys already read.
    write("[speech]\nkey=secret-speech-123\n[ai]\nkey=secret-ai-456\n[broken\nno equals sign\n");
    const Settings s = Settings::load(lookup({}), file);
    config::set_speech_key(s.speech_key);
    config::set_ai_key(s.ai_key);
    EXPECT_EQ(config::get_speech_key(), "secret-speech-123");
    EXPECT_EQ(config::get_ai_key(), "secret-ai-456");
}

TEST(ConfigTest, EmptyUntilSetThenTheLastValue) {
    // In a fresh process (the threadsafe style re-runs only this test) both keys are empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The check runs in the child process, and its exit code carries the answer: 0 only when both
    // keys are empty. Keys set by earlier tests in this process therefore cannot affect it.
    EXPECT_EXIT(std::exit(config::get_speech_key().empty() && config::get_ai_key().empty() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    // These calls run in the parent process, and the second value replaces the first.
    config::set_speech_key("a");
    config::set_speech_key("b");
    EXPECT_EQ(config::get_speech_key(), "b");
}

}  // namespace
}  // namespace zuxa::test
