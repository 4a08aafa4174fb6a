/*
 * Runs small standard programs through run_process and checks what it reports about them.
 * `started` tells whether the program ran at all, `exit_code` and `timed_out` tell how it ended,
 * and `error` says what went wrong. The cases with megabytes of input check that feeding a program
 * and reading its output do not block each other.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRunnerTest, ArgumentsArriveUnchangedWithoutAShell) {
    const std::vector<std::string> args = {"two words", "\"double\"", "'single'", "$HOME",
                                           "`id`",      "a;b|c&d",    "",         "*"};
    // `printf` repeats its format for each argument, so every one gets its own line and the empty
    // one shows as a lone `|`. It receives a backslash and an `n` and makes the line break itself.
    std::vector<std::string> printf_args = {"%s|\\n"};
    printf_args.insert(printf_args.end(), args.begin(), args.end());
    const ProcessResult r = run_process("printf", printf_args);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    std::string expected;
    for (const auto& a : args) expected += a + "|\n";
    EXPECT_EQ(r.stdout_text, expected);
}

TEST(ProcessRunnerTest, StandardInputIsFedAndOutputCaptured) {
    // `cat` stops reading once its output pipe is full, so the runner has to collect output while
    // it is still writing input.
    std::string big(3 * 1024 * 1024, 'x');  // more than any pipe holds at once
    big += "\nend \"$x\" `y`\n";
    const ProcessResult r = run_process("cat", {}, big, 20s);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, big);

    // Without input the program reads an empty standard input instead of the caller's.
    const ProcessResult empty = run_process("cat", {}, std::nullopt, 20s);
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.stdout_text, "");
}

TEST(ProcessRunnerTest, ExitStatusIsReported) {
    const ProcessResult r = run_process("sh", {"-c", "echo out; exit 3"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_text, "out\n");
}

TEST(ProcessRunnerTest, ATimeOutKillsTheProgramAndWhatItStarted) {
    // The child keeps the output open through a grandchild: the time-out must end both.
    const ProcessResult r =
        run_process("sh", {"-c", "echo started; sleep 30 & sleep 30"}, std::nullopt, 300ms);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_NE(r.exit_code, 0);
    // Output from before the time-out is kept.
    EXPECT_EQ(r.stdout_text, "started\n");
    EXPECT_FALSE(r.error.empty());

    // A limit that is not reached must leave no trace in the result.
    const ProcessResult quick = run_process("true", {}, std::nullopt, 5s);
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_code, 0);
}

TEST(ProcessRunnerTest, AMissingProgramIsNotStartedAndSaysWhy) {
    const ProcessResult r = run_process("zuxa-no-such-program", {"x"});
    EXPECT_FALSE(r.started);
    // The message has to name the program as well as the system's reason.
    EXPECT_NE(r.error.find("zuxa-no-such-program"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("No such file"), std::string::npos) << r.error;
}

TEST(ProcessRunnerTest, AProgramThatIgnoresItsInputDoesNotHangTheCaller) {
    // `true` exits without reading, and this much does not fit into a pipe, so the write meets a
    // closed one. That raises SIGPIPE, which by default would end the calling process.
    const std::string input(2 * 1024 * 1024, 'y');
    const ProcessResult r = run_process("true", {}, input, 20s);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace zuxa::platform
