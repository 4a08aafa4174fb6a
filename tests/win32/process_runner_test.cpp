// The Win32 process runner against real Windows processes under Wine.
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "win32_test_support.h"

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;

std::string helper() {
    return test::narrow(test::helper_program());
}

TEST(Win32ProcessRunnerTest, StandardInputIsFedAndOutputCapturedUnchanged) {
    std::string big(3 * 1024 * 1024, 'x');  // more than any pipe holds at once
    big += "\r\nend \"$x\" `y` é € 😀\n\x1a tail";
    const ProcessResult r = run_process(helper(), {"echo"}, big, 20s);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.stdout_text == big) << r.stdout_text.size() << " bytes came back";

    // Without input the program reads an empty standard input.
    const ProcessResult empty = run_process(helper(), {"echo"}, std::nullopt, 20s);
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.stdout_text, "");
}

TEST(Win32ProcessRunnerTest, ArgumentsArriveUnchanged) {
    // The helper's exit status is its argument, read by the C runtime's own parser.
    for (const std::string code : {"3", "0", "255"}) {
        const ProcessResult r = run_process(helper(), {"exit", code});
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exit_code, std::stoi(code));
        EXPECT_EQ(r.stdout_text, "out\r\n");  // the runtime's text mode, as any program's
    }
    // An argument with spaces and quotes is one argument: two would make the usage error 64.
    const ProcessResult quoted = run_process(helper(), {"sleep", "1 \"2\" \\\\3\\"});
    EXPECT_EQ(quoted.exit_code, 0);
}

TEST(Win32ProcessRunnerTest, ATimeOutEndsTheProgramAndWhatItStarted) {
    test::TempDir dir;
    const std::string pid_file = (dir.path() / "grandchild.pid").string();
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r =
        run_process(helper(), {"spawn-sleeper", pid_file}, std::nullopt, 1500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_TRUE(r.timed_out);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "started\r\n");
    EXPECT_NE(r.error.find("did not finish within 1500 ms"), std::string::npos) << r.error;
    // The grandchild held the output open; it was ended with its parent, not waited out.
    EXPECT_LT(took, 20s);
    std::ifstream in(pid_file);
    DWORD grandchild = 0;
    ASSERT_TRUE(in >> grandchild);
    EXPECT_TRUE(test::pump_until([&] { return !test::process_alive(grandchild); }, 5s));

    const ProcessResult quick = run_process(helper(), {"exit", "0"}, std::nullopt, 5s);
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_code, 0);
}

TEST(Win32ProcessRunnerTest, AMissingProgramIsNotStartedAndSaysWhy) {
    const ProcessResult r = run_process("zuxa-no-such-program", {"x"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error.find("zuxa-no-such-program"), std::string::npos) << r.error;
}

TEST(Win32ProcessRunnerTest, AProgramThatIgnoresItsInputDoesNotHangTheCaller) {
    const std::string input(2 * 1024 * 1024, 'y');
    const ProcessResult r = run_process(helper(), {"exit", "0"}, input, 20s);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace zuxa::platform
