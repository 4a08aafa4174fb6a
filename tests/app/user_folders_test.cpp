/*
 * Checks which folders the program picks for its log, settings and waiting utterances when the
 * environment gives no home, and when older files are still in place. The tests change the
 * process's real environment, so ScopedEnv members remember the old values and put them back when
 * a fixture is destroyed. They must therefore not run at the same time as other code in this
 * process that reads those variables.
 */
#include "app/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace zuxa::test {
namespace {

namespace fs = std::filesystem;

// Sets or unsets one environment variable for the test's lifetime.
class ScopedEnv {
  public:
    // Copies the old value into a string before the change, because the pointer from getenv may
    // not survive a later setenv. A variable that was unset is remembered as such and unset again
    // at the end.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class WithoutHome : public ::testing::Test {
  protected:
    void SetUp() override {
        // The account's entry in the user database does not depend on HOME, so it gives the
        // expected folder even while HOME is unset.
        const passwd* entry = ::getpwuid(::getuid());
        ASSERT_NE(entry, nullptr);
        account_home_ = entry->pw_dir;
    }
    // Members are built before SetUp runs, so both variables are already gone by then.
    ScopedEnv no_home_{"HOME", std::nullopt};
    ScopedEnv no_state_{"XDG_STATE_HOME", std::nullopt};
    std::string account_home_;
};

TEST_F(WithoutHome, TheAccountsHomeFolderIsUsed) {
    EXPECT_EQ(process_log_location().home, account_home_);
    EXPECT_EQ(per_user_folder_or_none(),
              std::filesystem::path(account_home_) / ".local" / "state" / "zuxa");
    const Settings::EnvLookup env = environment_with_home();
    EXPECT_EQ(env("HOME"), account_home_);
    EXPECT_TRUE(Settings::default_file(env).is_absolute()) << Settings::default_file(env);

    ::setenv("HOME", "", 1);  // set but empty counts as unset
    EXPECT_EQ(process_log_location().home, account_home_);
    ::setenv("HOME", "/somewhere/else", 1);  // the environment wins when it names one
    EXPECT_EQ(process_log_location().home, "/somewhere/else");
    EXPECT_EQ(environment_with_home()("HOME"), "/somewhere/else");
}

class JournalFallback : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps runs that share the temporary folder apart.
        home_ = fs::temp_directory_path() / ("zuxa-journal-home-" + std::to_string(random()));
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home_); }
    // Starts by unsetting HOME, but its real use is the restoring: SetUp and the test set HOME
    // directly, and this member puts the old value back.
    ScopedEnv home_env_{"HOME", std::nullopt};
    ScopedEnv no_state_{"XDG_STATE_HOME", std::nullopt};
    fs::path home_;
};

TEST_F(JournalFallback, ThePerUserFolderUnlessEarlierVersionsLeftUtterancesWaiting) {
    const fs::path database = "/data/zuxa/zuxa.db";
    const fs::path state = home_ / ".local" / "state" / "zuxa";
    EXPECT_EQ(journal_fallback_folder(database), state);
    // Other files in the old folder (its log) do not hold it.
    fs::create_directories(home_ / ".zuxa");
    std::ofstream(home_ / ".zuxa" / "app_log.txt") << "log\n";
    // A pending file of another database: its name starts with "other.db", not with the "zuxa.db"
    // that is asked about, so the answer stays the same.
    std::ofstream(home_ / ".zuxa" / "other.db-0123456789abcdef.pending") << "x\n";
    EXPECT_EQ(journal_fallback_folder(database), state);
    // Now the name starts with the file name of the database, and the old folder is chosen.
    std::ofstream(home_ / ".zuxa" / "zuxa.db-0123456789abcdef.pending") << "x\n";
    EXPECT_EQ(journal_fallback_folder(database), home_ / ".zuxa");
    // Asking for the folder must only look; creating it is left to others.
    EXPECT_FALSE(fs::exists(state)) << "nothing is created";
}

}  // namespace
}  // namespace zuxa::test
