// The single-instance folder: the POSIX rule on real folders of the test's own, and the real
// entry point under different environments.
#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/posix/runtime_folder_rule.h"
#include "support/temp_dir.h"

namespace zuxa::test {
namespace {

namespace fs = std::filesystem;
using platform::choose_user_runtime_folder;

constexpr uid_t OTHER_USER = 65534;  // nobody

// lstat reports on the path itself, so a link is not mistaken for the folder it points to. A
// failure gives 0, which cannot pass for the expected 0700.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The last folder is made with mkdir so that one already there fails the case instead of being
// reused. A failed ASSERT leaves only this helper, not the calling test.
void make_dir(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);  // whatever the umask
}

TEST(UserRuntimeFolder, TheSessionFolderWhenItIsTheUsersOwnElseOneOfItsOwnInTheTemporaryFolder) {
    const uid_t me = ::geteuid();
    const std::string id = std::to_string(me);
    struct Case {
        const char* what;
        std::function<void(const fs::path& run_user, const fs::path& temp)> arrange;
        bool session;  // the session folder is chosen, else the temporary one
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {"the user's session folder",
         [&](const fs::path& run, const fs::path&) { make_dir(run / id, 0700); }, true, false},
        {"no session folder", [](const fs::path&, const fs::path&) {}, false, false},
        {"a session folder others may enter",
         [&](const fs::path& run, const fs::path&) { make_dir(run / id, 0755); }, false, false},
        {"another user's session folder",
         [&](const fs::path& run, const fs::path&) {
             make_dir(run / id, 0700);
             // Only root may give a folder away, which is why such cases carry needs_root and are
             // skipped for other users.
             ASSERT_EQ(::chown((run / id).c_str(), OTHER_USER, OTHER_USER), 0);
         },
         false, true},
        {"a link in place of the session folder",
         [&](const fs::path& run, const fs::path& temp) {
             // The target is private and the user's own, so the link itself is the only ground for
             // passing the session folder over.
             make_dir(temp / "elsewhere", 0700);
             fs::create_directories(run);
             fs::create_directory_symlink(temp / "elsewhere", run / id);
         },
         false, false},
        {"the user's own temporary folder with a wider mode, narrowed",
         [&](const fs::path&, const fs::path& temp) { make_dir(temp / ("zuxa-" + id), 0755); },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && me != 0) continue;
        TempDir dir;
        const fs::path run_user = fs::path(dir.path()) / "run-user";
        const fs::path temp = fs::path(dir.path()) / "tmp";
        // Only the temporary folder exists up front. The run-user folder is left to the case, so
        // with "no session folder" even its parent is missing.
        fs::create_directories(temp);
        c.arrange(run_user, temp);
        std::string problem;
        const auto chosen = choose_user_runtime_folder(run_user, temp, me, problem);
        ASSERT_TRUE(chosen) << problem;
        // For user 1000 this is run-user/1000 when the session folder is chosen, else
        // tmp/zuxa-1000.
        const fs::path want = c.session ? run_user / id : temp / ("zuxa-" + id);
        EXPECT_EQ(*chosen, want);
        // In the case that starts with a 0755 temporary folder, this shows that the mode was
        // narrowed and the folder not merely accepted.
        EXPECT_EQ(mode_of(*chosen), 0700u);
        EXPECT_EQ(fs::symlink_status(*chosen).type(), fs::file_type::directory);
        // The next start agrees.
        EXPECT_EQ(choose_user_runtime_folder(run_user, temp, me, problem), want);
    }
}

TEST(UserRuntimeFolder, ATemporaryFolderThatIsNotTheUsersOwnIsNeverUsed) {
    const uid_t me = ::geteuid();
    const std::string own = "zuxa-" + std::to_string(me);
    struct Case {
        const char* what;
        std::function<void(const fs::path& temp)> arrange;
        // A fragment looked for inside the reported message, so the wording around it may change.
        const char* problem;
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {"another user's",
         [&](const fs::path& temp) {
             make_dir(temp / own, 0700);
             ASSERT_EQ(::chown((temp / own).c_str(), OTHER_USER, OTHER_USER), 0);
         },
         "belongs to another user", true},
        {"a link to a folder of the user's",
         [&](const fs::path& temp) {
             make_dir(temp / "mine", 0700);
             fs::create_directory_symlink(temp / "mine", temp / own);
         },
         "is not a folder", false},
        {"a file", [&](const fs::path& temp) { std::ofstream((temp / own).string()) << "x"; },
         "is not a folder", false},
        {"no temporary folder", [](const fs::path& temp) { fs::remove(temp); }, "cannot be made",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && me != 0) continue;
        TempDir dir;
        const fs::path temp = fs::path(dir.path()) / "tmp";
        fs::create_directories(temp);
        c.arrange(temp);
        std::string problem;
        // Nothing makes run-user in this test, so there is no session folder to fall back on and
        // the refusal of the temporary one leaves no result.
        EXPECT_EQ(choose_user_runtime_folder(fs::path(dir.path()) / "run-user", temp, me, problem),
                  std::nullopt);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // These cases run as root, who could take the folder over; the owner is read again to show
        // that the refusal did not change it.
        if (c.needs_root) {
            struct stat st {};
            ASSERT_EQ(::lstat((temp / own).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, OTHER_USER) << "left as it was";
        }
    }
}

// Restores one environment variable at the end of the test.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable is overwritten, since the pointer from
        // getenv may not outlive that change.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name has to outlive the guard; the string literals used
    // here do.
    const char* name_;
    // Empty when the variable was unset, so the destructor removes it again instead of leaving it
    // set to an empty string.
    std::optional<std::string> old_;
};

TEST(UserRuntimeFolder, TheEnvironmentDoesNotMoveIt) {
    std::string problem;
    // The answer under the environment the test was started with is the yardstick for both passes
    // below.
    const auto plain = platform::user_runtime_folder(problem);
    ASSERT_TRUE(plain) << problem;
    TempDir elsewhere;
    // The cast gives both list entries the type const char*, without which the list's type could
    // not be deduced. The second value is a real folder, so following the variable would visibly
    // change the answer.
    for (const char* value : {static_cast<const char*>(nullptr), elsewhere.path().c_str()}) {
        SCOPED_TRACE(value ? value : "unset");
        // Both guards end with each pass, so the second pass starts from the original environment.
        ScopedVariable runtime("XDG_RUNTIME_DIR", value);
        ScopedVariable temp("TMPDIR", value);
        EXPECT_EQ(platform::user_runtime_folder(problem), plain) << problem;
    }
}

}  // namespace
}  // namespace zuxa::test
