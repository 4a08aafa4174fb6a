/*
 * Checks which application names AppTracker reports, first from scripted command output and then
 * from real windows. The fixture writes shell scripts into a temporary directory, a test may
 * replace or delete some of them, and the tracker runs with PATH reduced to that directory. Where
 * processes of known names are needed, symlinks to sleep are started under those names and awaited
 * through pgrep. Warnings are read from captured stderr, so the capture has to start before the
 * tracker is built.
 */
#include "platform/app_tracker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/desktop_helpers.h"
#include "platform/path_prefix.h"
#include "platform/process_runner.h"
#include "support/temp_dir.h"

namespace zuxa::platform {
namespace {

using test::ChildProcess;
using test::PathPrefix;
using test::TempDir;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string own_process_name() {
    // What `ps -o comm` shows, completed to the full file name as process names are.
    std::ifstream cmdline("/proc/self/cmdline");
    std::string first;
    // Arguments in cmdline end in a NUL byte, so this reads argv[0] alone.
    std::getline(cmdline, first, '\0');
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    return first.substr(first.find_last_of('/') + 1);
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Stand-in xdotool, wmctrl and which: the only commands on PATH.
class AppTrackerCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only window 11 leads to a name: it belongs to this very process, while 22 answers with
        // no number, 33 fails and 44 names a pid above what Linux hands out. The empty and blank
        // lines must be skipped. A search with other arguments exits with 9, and the count of 4
        // tells an empty last argument from a missing one.
        xdotool(
            "case \"$1\" in\n"
            "search) [ \"$2 $3 $4\" = \"--onlyvisible --class \" ] || exit 9\n"
            "        [ \"$#\" = 4 ] || exit 9; printf '11\\n22\\n\\n  \\n33\\n44\\n';;\n"
            "getwindowpid) case \"$2\" in\n"
            "    11) echo " +
            std::to_string(::getpid()) +
            ";;\n"
            "    22) echo notanumber;; 33) exit 1;;\n"
            "    44) echo 999999999;; esac;;\n"
            "esac\n");
        // The third column counts up to its first dot: xterm.XTerm gives xterm and
        // Navigator.firefox gives Navigator, also on desktop -1. .Nameless leaves nothing before
        // the dot and is dropped, N/A has no dot and stays whole, and the short line has too few
        // columns.
        wmctrl(
            "[ \"$1 $2\" = \"-x -l\" ] || exit 9\n"
            "echo '0x00a00003  0 xterm.XTerm           host ~'\n"
            "echo '0x00c00007 -1 Navigator.firefox     host Mozilla Firefox'\n"
            "echo '0x00c00008  0 .Nameless             host x'\n"
            "echo '0x00c00009  0 N/A                   N/A '\n"
            "echo 'short line'\n");
        // Succeeds only while the asked tool is an executable file in the directory, so deleting a
        // script is enough to make that tool count as missing.
        which("for t in xdotool wmctrl; do [ \"$1\" = \"$t\" ] && [ -x \"" + dir_.path().string() +
              "/$t\" ] && exit 0; done; exit 1\n");
    }
    // The interpreter has a full path because PATH names only this directory; a body that needs an
    // outside command, such as /bin/sleep, must spell out its path too.
    void script(const std::string& name, const std::string& body) {
        dir_.write(name, "#!/bin/sh\n" + body, true);
    }
    void xdotool(const std::string& body) { script("xdotool", body); }
    void wmctrl(const std::string& body) { script("wmctrl", body); }
    void which(const std::string& body) { script("which", body); }
    std::vector<std::string> snapshot() {
        PathPrefix path(dir_.path(), /*replace=*/true);
        AppTracker tracker("linux", AppTracker::LinuxSource::commands);
        return tracker.get_all_open_applications();
    }

    // gtest builds a new fixture for each test, so edited scripts do not carry over.
    TempDir dir_;
};

TEST_F(AppTrackerCommandsTest, WindowProcessesAndClassesSortedWithoutDuplicates) {
    std::vector<std::string> expected = {"N/A", "Navigator", own_process_name(), "xterm"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(snapshot(), expected);
}

TEST_F(AppTrackerCommandsTest, EachToolMayBeMissingOrFail) {
    ::unlink(dir_.file("xdotool").c_str());
    EXPECT_EQ(snapshot(), (std::vector<std::string>{"N/A", "Navigator", "xterm"}));

    xdotool("/bin/sleep 10\n");  // the search times out after 2 s; wmctrl still counts
    wmctrl("echo '0x1 0 gimp.Gimp h t'\n");
    EXPECT_EQ(snapshot(), (std::vector<std::string>{"gimp"}));

    xdotool("exit 1\n");
    wmctrl("exit 1\n");
    // Nothing of the failed tools' output; an xterm may well be running (other tests start
    // them), so only the name no real process has tells.
    const auto fallback = snapshot();
    EXPECT_FALSE(has(fallback, "Navigator"));
}

TEST_F(AppTrackerCommandsTest, WithoutBothToolsTheCommonNamesRuleApplies) {
    ::unlink(dir_.file("xdotool").c_str());
    ::unlink(dir_.file("wmctrl").c_str());
    // Running processes under chosen names: symlinks to sleep.
    TempDir bin;
    // Declared after bin, so the processes are killed before the directory holding their links
    // goes.
    std::vector<std::unique_ptr<ChildProcess>> children;
    // XTERM.exe must match whatever its case and lose the suffix, and my-Terminal-x matches by
    // containing terminal. kitty matches only as a whole name, which kittyx tests, and notes
    // matches nothing.
    for (const std::string name : {"XTERM.exe", "my-Terminal-x", "kitty", "kittyx", "notes"}) {
        ASSERT_EQ(::symlink("/bin/sleep", bin.file(name).c_str()), 0);
        children.push_back(
            std::make_unique<ChildProcess>(std::vector<std::string>{bin.file(name), "30"}));
    }
    // notes is started last, so its appearance stands for the others too.
    test::wait_until([&] {
        const auto r = run_process("/usr/bin/pgrep", {"-x", "notes"});
        return r.exit_code == 0;
    });

    CaptureStderr();
    const auto names = snapshot();
    const std::string warnings = GetCapturedStderr();
    EXPECT_NE(warnings.find("Warning: xdotool or wmctrl not found. Active app detection may not "
                            "work on Linux."),
              std::string::npos)
        << warnings;
    EXPECT_TRUE(has(names, "XTERM")) << "names keep their case, .exe goes";
    EXPECT_TRUE(has(names, "my-Terminal-x")) << "a name containing terminal";
    EXPECT_TRUE(has(names, "kitty"));
    EXPECT_FALSE(has(names, "kittyx"));
    EXPECT_FALSE(has(names, "notes"));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(AppTrackerCommandsTest, OneToolFoundIsEnoughForNoWarning) {
    ::unlink(dir_.file("xdotool").c_str());
    PathPrefix path(dir_.path(), /*replace=*/true);
    CaptureStderr();
    AppTracker tracker("linux", AppTracker::LinuxSource::commands);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(AppTrackerCommandsTest, OtherSystemsAndTheWindowsAndMacosVariants) {
    PathPrefix path(dir_.path(), /*replace=*/true);
    EXPECT_TRUE(AppTracker("plan9").get_all_open_applications().empty());

    TempDir bin;
    std::vector<std::unique_ptr<ChildProcess>> children;
    // The Windows variant must leave out svchost, and the macOS one Finder and loginwindow, as
    // long as no script names them. Notepad and Safari-helper are ordinary programs that must come
    // through.
    for (const std::string name :
         {"svchost.exe", "Notepad.exe", "Dock", "Finder", "loginwindow", "Safari-helper"}) {
        ASSERT_EQ(::symlink("/bin/sleep", bin.file(name).c_str()), 0);
        children.push_back(
            std::make_unique<ChildProcess>(std::vector<std::string>{bin.file(name), "30"}));
    }
    test::wait_until([&] {
        return run_process("/usr/bin/pgrep", {"-x", "Safari-helper"}).exit_code == 0;
    });

    // Here the window functions do not exist: a warning, then the process list without the
    // system names.
    CaptureStderr();
    AppTracker windows("windows");
    const std::string warning = GetCapturedStderr();
    EXPECT_NE(warning.find("Active app detection may not work on Windows."), std::string::npos);
    const auto win_names = windows.get_all_open_applications();
    EXPECT_TRUE(has(win_names, "Notepad"));
    EXPECT_FALSE(has(win_names, "svchost"));
    EXPECT_FALSE(has(win_names, "svchost.exe"));

    // Dock is named here, unlike Finder and loginwindow, which run as well and must stay out: the
    // process listing is filtered, the script's answer is not. The empty entry must vanish.
    script("osascript",
           "[ \"$1\" = -e ] || exit 9\n"
           "echo '{\"Safari\", \"Mail\", \"\", \"Dock\"}'\n");
    const auto mac_names = AppTracker("darwin").get_all_open_applications();
    EXPECT_TRUE(has(mac_names, "Safari"));
    EXPECT_TRUE(has(mac_names, "Mail"));
    EXPECT_TRUE(has(mac_names, "Dock")) << "the script's names are kept";
    // Running, left out of the process listing, and not named by the script.
    EXPECT_FALSE(has(mac_names, "Finder"));
    EXPECT_FALSE(has(mac_names, "loginwindow"));
    EXPECT_TRUE(has(mac_names, "Safari-helper"));
    EXPECT_TRUE(has(mac_names, own_process_name()));
    EXPECT_FALSE(has(mac_names, ""));
}

TEST_F(AppTrackerCommandsTest, TheCommandsServeWhenNoDisplayCanBeReached) {
    const char* old = std::getenv("DISPLAY");
    // Copied, because setenv may invalidate what getenv returned; old itself is later only
    // compared with null, to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", ":4242", 1);
    PathPrefix path(dir_.path(), /*replace=*/true);
    AppTracker tracker("linux");
    // No value means that the display could not be asked; an empty list would read as a desktop
    // without windows.
    EXPECT_FALSE(tracker._get_linux_apps_native().has_value());
    const auto names = tracker.get_all_open_applications();
    if (old)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    EXPECT_TRUE(has(names, "Navigator"));
    EXPECT_TRUE(has(names, own_process_name()));
}

TEST_F(AppTrackerCommandsTest, DefaultPathWithoutDisplayOrToolsWarnsAndFallsBack) {
    ::unlink(dir_.file("xdotool").c_str());
    ::unlink(dir_.file("wmctrl").c_str());
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", ":4242", 1);
    PathPrefix path(dir_.path(), /*replace=*/true);
    CaptureStderr();
    AppTracker tracker("linux");
    const auto names = tracker.get_all_open_applications();
    const std::string warnings = GetCapturedStderr();
    if (old)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    EXPECT_NE(warnings.find("Warning: xdotool or wmctrl not found."), std::string::npos)
        << warnings;
    // The fallback lists whatever happens to run, so only the absence of a scripted name and the
    // order can be checked.
    EXPECT_FALSE(has(names, "Navigator"));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// The default path on a display: the X server answers, so missing tools are no reason to warn.
TEST(AppTrackerDesktopTest, DefaultPathOnADisplayNeedsNoToolsAndWarnsOfNone) {
    if (!test::desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
    TempDir dir;
    dir.write("which", "#!/bin/sh\nexit 1\n", true);
    test::TypingTarget plain(dir.path(), "recorder");
    PathPrefix path(dir.path(), /*replace=*/true);
    CaptureStderr();
    AppTracker tracker("linux");
    const std::string warnings = GetCapturedStderr();
    EXPECT_EQ(warnings, "");
    // recorder is the window's instance name while its process is typing_target, so the name
    // cannot come from a process list.
    EXPECT_TRUE(
        test::wait_until([&] { return has(tracker.get_all_open_applications(), "recorder"); },
                         std::chrono::seconds(10)));
}

// The two Linux paths against real windows under a window manager.
TEST(AppTrackerDesktopTest, NativeAndCommandPathsAgree) {
    if (!test::desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
    TempDir dir;
    std::vector<std::unique_ptr<ChildProcess>> xterms;
    for (int i = 0; i < 3; ++i) {
        xterms.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{"xterm", "-geometry", "40x5", "-e", "sleep", "60"}));
    }
    test::TypingTarget dotted(dir.path(), "zuxa.target");
    test::TypingTarget plain(dir.path(), "recorder");

    AppTracker tracker("linux");
    auto managed = [] {
        const auto r = run_process("wmctrl", {"-l"}, std::nullopt, std::chrono::seconds(2));
        return std::count(r.stdout_text.begin(), r.stdout_text.end(), '\n');
    };
    // Three xterms and two targets make 5. Without the wait, a window appearing between the two
    // queries below could make them differ.
    ASSERT_TRUE(test::wait_until([&] { return managed() >= 5; }, std::chrono::seconds(20)));

    const auto native = tracker._get_linux_apps_native();
    ASSERT_TRUE(native.has_value());
    const auto commands = tracker._get_linux_apps_via_commands();
    EXPECT_EQ(*native, commands);
    EXPECT_TRUE(has(*native, "xterm"));
    EXPECT_TRUE(has(*native, "zuxa")) << "the class instance up to its first dot";
    EXPECT_TRUE(has(*native, "recorder"));
    EXPECT_TRUE(has(*native, "typing_target")) << "the process name of a window with a pid";
    EXPECT_EQ(tracker.get_all_open_applications(), *native);
}

}  // namespace
}  // namespace zuxa::platform
