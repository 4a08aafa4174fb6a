// The portal's restore token on real files: kept like a credential, read back only from a file
// that is still one.
#include "platform/linux/restore_token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zuxa::platform {
namespace {

// A failed stat gives 01000, a bit the 0777 mask can never produce, so a missing file matches no
// expected mode.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 01000;
}

TEST(RestoreTokenFile, KeptOnlyForTheUserReplacedWholeAndRemovedWhenNoneIsLeft) {
    test::TempDir dir;
    const auto path = dir.path() / "state" / "zuxa" / "remote-desktop-token";
    const RestoreTokenFile file(path);
    EXPECT_EQ(file.load(), "");
    // Whatever the process lets others see by default.
    const mode_t old_mask = ::umask(0);
    std::string problem;
    // With a umask of 0 nothing is masked away, so the 0600 and 0700 below have to come from save
    // itself. The result is kept rather than asserted here, because a failed ASSERT would leave
    // the test before the old umask is back.
    const bool saved = file.save("first-grant", problem);
    ::umask(old_mask);
    ASSERT_TRUE(saved) << problem;
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(file.load(), "first-grant");
    ASSERT_TRUE(file.save("second-grant", problem)) << problem;
    EXPECT_EQ(file.load(), "second-grant");
    // The listing has to equal a list of exactly one path, so a leftover temporary file in the
    // folder fails the test too.
    EXPECT_EQ(std::vector<std::filesystem::path>(
                  std::filesystem::directory_iterator(path.parent_path()), {}),
              std::vector<std::filesystem::path>{path})
        << "something beside the token was left behind";
    // An empty token stands for no grant: save succeeds by removing the file, and load gives the
    // same answer as before the first save.
    ASSERT_TRUE(file.save("", problem)) << problem;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(file.load(), "");
}

// What others could read or replace, or what no portal hands out, is not taken for a grant.
TEST(RestoreTokenFile, AFileThatIsNoLongerOnlyTheUsersOrNoTokenIsNotRead) {
    struct Case {
        const char* what;
        std::string content;
        unsigned mode;
        bool link;
    };
    // Each case differs from the readable file at the end of this test in one respect, so a
    // refusal can be traced to it. The link, for one, points to a file with good content and mode
    // 0600.
    const std::vector<Case> cases = {
        {"others may read it", "grant\n", 0644, false},
        {"a link to a private file", "grant\n", 0600, true},
        {"two lines", "grant\nmore\n", 0600, false},
        {"empty", "", 0600, false},
        {"too long for a token", std::string(5000, 'x') + "\n", 0600, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto real = dir.write("real", c.content);
        ::chmod(real.c_str(), c.mode);
        auto path = std::filesystem::path(real);
        if (c.link) {
            path = dir.path() / "token";
            std::filesystem::create_symlink(real, path);
        }
        EXPECT_EQ(RestoreTokenFile(path).load(), "") << c.what;
    }
    // The same file made private again is read.
    test::TempDir dir;
    // The line end belongs to the file and not to the token: "grant\n" loads as "grant".
    const auto real = dir.write("real", "grant\n");
    ::chmod(real.c_str(), 0600);
    EXPECT_EQ(RestoreTokenFile(real).load(), "grant");
}

TEST(RestoreTokenFile, WhatCannotBeKeptSaysWhyAndWritesNothing) {
    test::TempDir dir;
    std::string problem;
    const RestoreTokenFile file(dir.path() / "zuxa" / "token");
    // A line break inside the token would make a two-line file, which load refuses, so save has to
    // turn it down.
    EXPECT_FALSE(file.save("a\nb", problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zuxa" / "token"));
    problem.clear();
    EXPECT_FALSE(RestoreTokenFile({}).save("grant", problem));
    EXPECT_EQ(problem, "there is no state folder to keep it in");
}

TEST(RestoreTokenFile, TheStateFolderFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* state;
        const char* home;
        std::optional<std::filesystem::path> path;
    };
    // A relative XDG_STATE_HOME counts as unset: "relative" with home /h gives
    // /h/.local/state/zuxa/token. With neither variable set there is no path at all.
    const std::vector<Case> cases = {
        {"/s", "/h", "/s/zuxa/token"},
        {"relative", "/h", "/h/.local/state/zuxa/token"},
        {nullptr, "/h", "/h/.local/state/zuxa/token"},
        {nullptr, nullptr, std::nullopt},
    };
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied because setenv and unsetenv may invalidate what getenv returned; the old pointers
    // serve later only to tell an unset variable from an empty one.
    const std::string old_state = saved_state ? saved_state : "";
    const std::string old_home = saved_home ? saved_home : "";
    const auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    for (const Case& c : cases) {
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        EXPECT_EQ(RestoreTokenFile::in_state_folder("token"), c.path)
            << (c.state ? c.state : "-") << " " << (c.home ? c.home : "-");
    }
    set("XDG_STATE_HOME", saved_state ? old_state.c_str() : nullptr);
    set("HOME", saved_home ? old_home.c_str() : nullptr);
}

}  // namespace
}  // namespace zuxa::platform
