/*
 * Drives run_command_line with argument lists and string streams, and checks the status, the
 * output and the errors it gives back. An empty status means that the program should go on and
 * start the window, while a number is the exit code of a run that is already finished. The tests
 * cover the help text, the version, the change of folder and words that are not known.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"

namespace zuxa::test {
namespace {

struct Outcome {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Leaves outcome.status as run_command_line returned it, so a test can tell "start the window"
// (nullopt) from success (0).
Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome outcome;
    outcome.status = run_command_line(args, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

TEST(CommandLineTest, NoArgumentsStartTheWindow) {
    EXPECT_FALSE(run({}).status.has_value());
}

TEST(CommandLineTest, HelpListsEveryVerbAndTheOptions) {
    const Outcome o = run({"--help"});
    ASSERT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Usage: zuxa"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("--version"), std::string::npos) << o.out;
    for (const auto& verb : command_line_verbs()) {
        // The two spaces before the name and the one after it match an entry in the list of verbs,
        // so a mention elsewhere in the text is unlikely to pass for it.
        EXPECT_NE(o.out.find("  " + verb.name + " "), std::string::npos) << verb.name;
    }
    EXPECT_TRUE(o.err.empty());
}

TEST(CommandLineTest, HelpNamesTheHotkeysFilesAndEnvironment) {
    const Outcome o = run({"--help"});
    ASSERT_EQ(o.status, 0);
    for (const char* text :
         {"Ctrl+Alt+S", "Ctrl+Alt+M", "Ctrl+Alt+X", "zuxa.db", "zuxa.db.pending", "zuxa.conf",
          "app_log.txt", "io.github.zuxa.Zuxa.desktop", "SPEECH_KEY", "OPENAI_API_KEY",
          "OPENAI_BASE_URL", "ZUXA_STT_HOST", "ZUXA_TTS_HOST", "ZUXA_LOG_DIR", "ZUXA_RUNTIME_DIR",
          "XDG_CONFIG_HOME"})
        EXPECT_NE(o.out.find(text), std::string::npos) << text;
    // Fits a terminal 80 columns wide.
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
    const Outcome o = run({"--version"});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::string("zuxa ") + ZUXA_TEST_VERSION + "\n");
}

TEST(CommandLineTest, WorkingDirectoryChangesFolderThenGoesOn) {
    // The option changes the directory of the whole test process, so the second run below also
    // serves to go back.
    const auto before = std::filesystem::current_path();
    const TempDir temp;
    const auto folder = temp.path();
    const Outcome start = run({"--working-directory", folder.string()});
    EXPECT_FALSE(start.status.has_value());  // the window starts, in that folder
    // canonical() resolves symbolic links, which the temporary path may contain while the current
    // path is reported without them.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(folder));
    // The folder is changed first and the remaining arguments are then handled as usual, so the
    // version is still printed.
    const Outcome version = run({"--working-directory", before.string(), "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(version.out, std::string("zuxa ") + ZUXA_TEST_VERSION + "\n");

    // A folder that cannot be entered gives status 1 and leaves the directory as it was; an option
    // without its value is a bad argument, status 2.
    const Outcome missing = run({"--working-directory", (folder / "missing").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot change to"), std::string::npos);
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(run({"--working-directory"}).status, 2);
}

TEST(CommandLineTest, UnknownWordsAreABadArgument) {
    for (const std::string word : {"--frobnicate", "exprot", "-x"}) {
        const Outcome o = run({word});
        EXPECT_EQ(o.status, 2) << word;
        // The message must quote the word exactly as it was typed.
        EXPECT_NE(o.err.find("'" + word + "'"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty());
    }
}

}  // namespace
}  // namespace zuxa::test
