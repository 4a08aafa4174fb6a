#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/runtime_folder_rule.h"

namespace zuxa::platform {
namespace {

namespace fs = std::filesystem;

// A folder itself (not a link to one), owned by `uid`, that nobody else may enter.
bool private_folder(const fs::path& dir, uid_t uid, std::string& why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        why = dir.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = dir.string() + " is not a folder";
        return false;
    }
    if (st.st_uid != uid) {
        why = dir.string() + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        why = dir.string() + " is open to other users";
        return false;
    }
    return true;
}

}  // namespace

std::optional<fs::path> choose_user_runtime_folder(const fs::path& run_user, const fs::path& temp,
                                                   uid_t uid, std::string& problem) {
    const std::string id = std::to_string(uid);
    std::string why;
    // The login manager's folder for the user, there while the user has a session.
    const fs::path session = run_user / id;
    if (private_folder(session, uid, why)) return session;

    const fs::path own = temp / ("zuxa-" + id);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = own.string() + " cannot be made: " + std::strerror(errno);
        return std::nullopt;
    }
    // One this user made with a wider mode is narrowed; in the sticky temporary folder nobody
    // else can swap it meanwhile. Another user's, or a link, is never used.
    struct stat st {};
    if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
        (st.st_mode & 077) != 0) {
        ::chmod(own.c_str(), 0700);
    }
    if (private_folder(own, uid, why)) return own;
    problem = why;
    return std::nullopt;
}

std::optional<fs::path> user_runtime_folder(std::string& problem) {
    // Fixed places, never the environment's: a start with XDG_RUNTIME_DIR or TMPDIR unset or
    // different must find the running one.
    return choose_user_runtime_folder("/run/user", "/tmp", ::geteuid(), problem);
}

}  // namespace zuxa::platform
