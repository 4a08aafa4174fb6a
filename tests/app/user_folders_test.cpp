#include "app/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zuxa::test {
namespace {

class WithoutHome : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_ = home;
        ::unsetenv("HOME");
        const passwd* entry = ::getpwuid(::getuid());
        ASSERT_NE(entry, nullptr);
        account_home_ = entry->pw_dir;
    }
    void TearDown() override {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    }
    std::optional<std::string> saved_;
    std::string account_home_;
};

TEST_F(WithoutHome, TheAccountsHomeFolderIsUsed) {
    EXPECT_EQ(process_log_location().home, account_home_);
    EXPECT_EQ(per_user_folder_or_none(), std::filesystem::path(account_home_) / ".zuxa");
    const Settings::EnvLookup env = environment_with_home();
    EXPECT_EQ(env("HOME"), account_home_);
    EXPECT_TRUE(Settings::default_file(env).is_absolute()) << Settings::default_file(env);

    ::setenv("HOME", "", 1);  // set but empty counts as unset
    EXPECT_EQ(process_log_location().home, account_home_);
    ::setenv("HOME", "/somewhere/else", 1);  // the environment wins when it names one
    EXPECT_EQ(process_log_location().home, "/somewhere/else");
    EXPECT_EQ(environment_with_home()("HOME"), "/somewhere/else");
}

}  // namespace
}  // namespace zuxa::test
