/*
 * Runs the clipboard class against a shell script named `powershell` in a temporary directory, so
 * the tests need neither Windows nor a real clipboard. Each fixture test puts that directory on
 * PATH before it calls the clipboard, then reads back the files the script left. Those files carry
 * data both ways: `answer` and `status` steer the script's reply, `args` and `stdin` hold what it
 * was given. The last test has an empty directory as the whole PATH instead, to see what happens
 * when nothing can be started.
 */
#include "platform/powershell_clipboard.h"

#include <gtest/gtest.h>

#include "platform/path_prefix.h"
#include "support/temp_dir.h"

namespace zuxa::platform {
namespace {

using test::PathPrefix;
using test::TempDir;

// A stand-in `powershell` that records its arguments (one per line) and its input, and answers
// with the contents of `answer` and the exit status in `status`.
class PowerShellClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("answer", "clip text\r\nsecond line\r\n");
        dir_.write("status", "0");
        // The directory's path is written into the script, so it finds its files from any working
        // directory. Each run truncates `args` and `stdin` first, so they describe the latest call
        // alone.
        dir_.write("powershell",
                   "#!/bin/sh\n"
                   "d=\"" +
                       dir_.path().string() +
                       "\"\n"
                       ": > \"$d/args\"\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
                       "cat > \"$d/stdin\"\n"
                       "cat \"$d/answer\"\n"
                       "exit $(cat \"$d/status\")\n",
                   true);
    }
    // Splits at each newline: "-NoProfile\n-Command\n" gives two entries. An argument that itself
    // holds a line break would count as two, which matters for the size checks below.
    std::vector<std::string> recorded_args() {
        std::vector<std::string> args;
        std::string all = dir_.read("args"), line;
        size_t start = 0, end;
        while ((end = all.find('\n', start)) != std::string::npos) {
            args.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return args;
    }

    TempDir dir_;
};

TEST_F(PowerShellClipboardTest, SetTextSendsTheTextOnStandardInputOnly) {
    PathPrefix path(dir_.path());
    PowerShellClipboard clipboard;
    // Quotes, `$(...)`, backticks, a line break and non-ASCII characters are what a command line
    // would be likely to alter.
    const std::string text = "it's \"quoted\" $(Remove-Item C:\\) `backtick`\r\nline two € —";
    clipboard.set_text(text);
    EXPECT_EQ(dir_.read("stdin"), text);
    const auto args = recorded_args();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "-NoProfile");
    EXPECT_EQ(args[1], "-Command");
    EXPECT_EQ(args[2], PowerShellClipboard::SET_COMMAND);
    EXPECT_NE(args[2].find("Set-Clipboard"), std::string::npos);
    EXPECT_NE(args[2].find("[Console]::In.ReadToEnd()"), std::string::npos);
    // A word of the text inside the command would mean that PowerShell parses the user's text as
    // code.
    EXPECT_EQ(args[2].find("quoted"), std::string::npos);
}

// The caller puts the user's clipboard back with it: a failure must not pass for success.
TEST_F(PowerShellClipboardTest, ASetThatPowerShellRefusesIsAnError) {
    PathPrefix path(dir_.path());
    dir_.write("status", "1");
    try {
        PowerShellClipboard().set_text("x");
        FAIL() << "a refused set passed for done";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "PowerShell could not set the clipboard (exit status 1)");
    }
}

TEST_F(PowerShellClipboardTest, GetTextReturnsTheTextWithoutTheHostsLineBreakOrEmptyOnFailure) {
    PathPrefix path(dir_.path());
    PowerShellClipboard clipboard;
    // The host writes one CRLF after the text; the text's own line breaks stay.
    EXPECT_EQ(clipboard.get_text(), "clip text\r\nsecond line");
    // Of the two breaks at the end only one may go.
    dir_.write("answer", "ends with a break\r\n\r\n");
    EXPECT_EQ(clipboard.get_text(), "ends with a break\r\n");
    dir_.write("answer", "");
    EXPECT_EQ(clipboard.get_text(), "");
    dir_.write("answer", "clip text\r\nsecond line\r\n");
    const auto args = recorded_args();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "-NoProfile");
    EXPECT_EQ(args[1], "-Command");
    EXPECT_NE(args[2].find("Get-Clipboard -Raw"), std::string::npos);
    EXPECT_EQ(dir_.read("stdin"), "");

    // `answer` still holds text here, so the empty result comes from the exit status and not from
    // empty output.
    dir_.write("status", "1");
    EXPECT_EQ(clipboard.get_text(), "");
}

TEST_F(PowerShellClipboardTest, PowershellCommandReportsStatusAndOutput) {
    PathPrefix path(dir_.path());
    dir_.write("status", "7");
    const ProcessResult r = PowerShellClipboard()._powershell("Write-Output hi");
    EXPECT_EQ(r.exit_code, 7);
    // The line break at the end is still there at this level, unlike in get_text().
    EXPECT_EQ(r.stdout_text, "clip text\r\nsecond line\r\n");
    EXPECT_EQ(recorded_args().back(), "Write-Output hi");
}

TEST(PowerShellClipboardMissingTest, AMissingPowerShellIsAnErrorThatSaysSo) {
    TempDir empty;
    // Replacing PATH keeps an installed `powershell` from being found.
    PathPrefix path(empty.path(), /*replace=*/true);
    PowerShellClipboard clipboard;
    try {
        clipboard.get_text();
        FAIL() << "no error without PowerShell";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("could not be started"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(clipboard.set_text("x"), std::runtime_error);
}

}  // namespace
}  // namespace zuxa::platform
