#include "shell/failure_hook.h"

#include <csignal>
#include <stdexcept>
#include <thread>

#include "shell/file_logger.h"
#include "shell_test_support.h"

namespace zuxa::test {
namespace {

// Death tests re-run the test in a child process; the child inherits the parent's environment
// and so logs into the parent's folder.
fs::path shared_dir(std::optional<TempDir>& owned) {
    if (const char* inherited = ::getenv("ZUXA_HOOK_TEST_DIR")) return inherited;
    owned.emplace();
    ::setenv("ZUXA_HOOK_TEST_DIR", owned->path().c_str(), 1);
    return owned->path();
}

class FailureHookTest : public ::testing::Test {
  protected:
    ~FailureHookTest() override { ::unsetenv("ZUXA_HOOK_TEST_DIR"); }
    std::optional<TempDir> owned;
    fs::path dir = shared_dir(owned);
    ScopedEnv log_dir{"ZUXA_LOG_DIR", dir.string()};
    fs::path log_path = dir / "hook.txt";
};

void throw_unhandled() noexcept(false) {
    throw std::runtime_error("nobody caught this");
}

TEST_F(FailureHookTest, UnhandledFailureIsLoggedThenDefaultTerminationProceeds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            initialize_logging("hook.txt");  // installs the hook
            std::thread([] { throw_unhandled(); }).join();
        },
        ::testing::KilledBySignal(SIGABRT),
        "terminate called after throwing an instance of 'std::runtime_error'");
    const std::string text = read_file(log_path);
    EXPECT_NE(
        text.find(" - ERROR - UNHANDLED EXCEPTION:\nstd::runtime_error: nobody caught this\n"),
        std::string::npos)
        << text;
}

TEST_F(FailureHookTest, TerminateWithoutAFailureLogsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            initialize_logging("hook.txt");
            install_failure_hook();  // a second install must not chain to itself
            std::terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const std::string text = read_file(log_path);
    EXPECT_NE(text.find("Application started"), std::string::npos);  // the child did log
    EXPECT_EQ(text.find("UNHANDLED"), std::string::npos);
}

}  // namespace
}  // namespace zuxa::test
