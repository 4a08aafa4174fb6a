// The login start on Windows: the current user's Run key under Wine, read back as Windows
// reads a command line.
#include "platform/win32/run_key_autostart.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

namespace zuxa::platform {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Gives "" when the value is missing, is not a REG_SZ or does not fit the buffer, so the tests
// read "" as "not registered".
std::wstring stored_value() {
    wchar_t buffer[4096];
    // In bytes, not characters, as RegGetValueW expects.
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Zuxa", RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return buffer;
}

// Splits by Windows' own rules, so a quoting mistake shows up as a wrong count or a changed
// argument.
std::vector<std::wstring> arguments_of(const std::wstring& command_line) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    // One block holds the array and its strings, so a single LocalFree after the copy releases
    // both.
    LocalFree(argv);
    return args;
}

TEST(Win32RunKeyAutostartTest, ValueStartsTheProgramInTheFolderAndGoesAway) {
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"C:\\Program Files\\Zuxa\\zuxa.exe", L"C:\\Users\\me\\Dictation notes"},
        {L"C:\\zuxa.exe", L"C:\\"},  // a trailing backslash must not eat the closing quote
        {L"D:\\Tools\\zü\\zuxa.exe", L"D:\\Notes\\日本\\"},
    };
    for (const auto& [program, folder] : cases) {
        RunKeyAutostart autostart;
        ASSERT_EQ(autostart.enable(program, folder), "");
        EXPECT_TRUE(autostart.enabled());
        const std::wstring value = stored_value();
        EXPECT_EQ(value, RunKeyAutostart::command_line(program, folder));
        const auto args = arguments_of(value);
        // Program, option and folder. Unquoted, the first case would already break at "C:\Program"
        // and give more than three.
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[0], program);
        EXPECT_EQ(args[1], L"--working-directory");
        EXPECT_EQ(args[2], folder);
        // Also clears the way for the next case, which must not find this one's value.
        ASSERT_EQ(autostart.disable(), "");
        EXPECT_FALSE(autostart.enabled());
        EXPECT_EQ(stored_value(), L"");
    }
    RunKeyAutostart autostart;
    EXPECT_EQ(autostart.disable(), "");  // nothing to remove is no failure
}

TEST(Win32RunKeyAutostartTest, WithoutAFolderTheValueIsTheProgramAlone) {
    const std::wstring program = L"C:\\Program Files\\Zuxa\\zuxa.exe";
    RunKeyAutostart autostart;
    // An empty path stands for "no folder": the option has to be left out altogether, not written
    // with an empty argument.
    ASSERT_EQ(autostart.enable(program, std::filesystem::path()), "");
    const auto args = arguments_of(stored_value());
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], program);
    ASSERT_EQ(autostart.disable(), "");
}

}  // namespace
}  // namespace zuxa::platform
