// Where the Windows build writes its log, and what it writes there.
#include "shell/file_logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "win32_test_support.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;

// Sets up a FileLogger for a made-up packaged install in a temporary folder, logs one line and
// reads the file back. packaged() fills in the executable, LOCALAPPDATA and home by hand, and both
// tests expect the log in the Zuxa folder under that LOCALAPPDATA. Reading in binary mode keeps
// the line ends as they were written, so the \n expected after a message is the one in the file.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

LogLocation packaged(const fs::path& executable, const std::string& local_appdata) {
    LogLocation location;
    location.executable = executable;
    location.os_type = "windows";
    location.local_appdata = local_appdata;
    location.home = "C:\\users\\nobody";
    return location;
}

TEST(Win32FileLoggerTest, InLocalAppDataNeverBesideTheExecutable) {
    test::TempDir dir;
    // The executable's folder takes files (a portable copy unpacked into the user's folders).
    const fs::path bin = dir.path() / "Zuxa";
    // The folder has to exist for is_empty at the end, which throws on a path that is not there.
    fs::create_directories(bin);
    const fs::path exe = bin / "zuxa.exe";
    const std::string local = test::narrow((dir.path() / "Local").wstring());
    FileLogger logger("app_log.txt", packaged(exe, local), false);
    const fs::path expected = dir.path() / "Local" / "Zuxa" / "app_log.txt";
    EXPECT_EQ(logger.log_file_path(), expected);
    logger.log("first line");
    const std::string text = read_all(expected);
    EXPECT_NE(text.find("Platform: Windows"), std::string::npos) << text;
    EXPECT_NE(text.find(" - INFO - first line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Running as executable: " + exe.string()), std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(bin)) << "nothing beside the executable";
}

TEST(Win32FileLoggerTest, AUserFolderOutsideTheCodePageWorks) {
    test::TempDir dir;
    // LOCALAPPDATA as the program receives it: UTF-8.
    const std::string local = test::narrow((dir.path() / test::widen("Zoë 日本")).wstring());
    // The executable's folder does not exist here, so the log can only be found where LOCALAPPDATA
    // leads.
    FileLogger logger("app_log.txt", packaged("Q:\\no such folder\\zuxa.exe", local), false);
    const fs::path expected = dir.path() / test::widen("Zoë 日本") / "Zuxa" / "app_log.txt";
    EXPECT_EQ(logger.log_file_path(), expected);
    logger.log("Grüße");
    const std::string text = read_all(expected);
    EXPECT_NE(text.find("Grüße"), std::string::npos) << text;
    // The folder name must also appear in the text of the log, in the same UTF-8 as the message.
    EXPECT_NE(text.find("Zoë 日本"), std::string::npos) << text;
}

}  // namespace
}  // namespace zuxa
