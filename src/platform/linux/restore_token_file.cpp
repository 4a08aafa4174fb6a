/*
 * Keeps a one-line token on disk, in a file of its owner's alone. Loading and saving apply the
 * same test to the text, so a token that could not be loaded again is refused before anything is
 * written. A save fills a neighbouring ".part" file, flushes it and renames it into place; a load
 * checks the opened file before reading it. Nothing is cached, so each call goes to the disk.
 */
#include "platform/linux/restore_token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zuxa::platform {

namespace {

// A token is a short line of printable characters; anything else did not come from a portal.
constexpr std::size_t MAX_TOKEN = 1024;

bool plausible(const std::string& token) {
    if (token.empty() || token.size() > MAX_TOKEN) return false;
    // Read as unsigned, since bytes of UTF-8 from 0x80 up would be negative in a signed char and
    // fail the test below.
    for (const unsigned char c : token)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

std::optional<std::filesystem::path> RestoreTokenFile::in_state_folder(const std::string& name) {
    // The base-directory rules ignore a relative XDG_STATE_HOME.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
        const std::filesystem::path folder(state);
        if (folder.is_absolute()) return folder / "zuxa" / name;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        const std::filesystem::path folder(home);
        if (folder.is_absolute()) return folder / ".local" / "state" / "zuxa" / name;
    }
    return std::nullopt;
}

RestoreTokenFile::RestoreTokenFile(std::filesystem::path path) : path_(std::move(path)) {}

std::string RestoreTokenFile::load() const {
    if (path_.empty()) return {};
    // A symbolic link as the last component makes this fail. The checks below ask the descriptor,
    // so they describe the very file that is read.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    std::string token;
    // Another's file, or one others may read, is no grant of ours.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) == 0 && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= MAX_TOKEN + 1) {
        // The limit above allows one byte for the newline: a token of 1024 characters makes a file
        // of 1025. A failed read leaves the string empty.
        token.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t got = ::read(fd, token.data(), token.size());
        token.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
    // Just one newline is dropped; a second counts as a control character and the result is empty.
    if (!token.empty() && token.back() == '\n') token.pop_back();
    return plausible(token) ? token : std::string();
}

bool RestoreTokenFile::save(const std::string& token, std::string& problem) const {
    if (path_.empty()) {
        problem = "there is no state folder to keep it in";
        return false;
    }
    if (token.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        return true;
    }
    if (!plausible(token)) {
        problem = "the portal gave a token that is not a line of text";
        return false;
    }
    const std::filesystem::path folder = path_.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        problem = "cannot make " + folder.string() + ": " + error.message();
        return false;
    }
    ::chmod(folder.c_str(), 0700);
    // Written beside it and renamed over it, so that a reader finds the old token or the new.
    const std::filesystem::path part = path_.string() + ".part";
    ::unlink(part.c_str());
    // O_EXCL refuses an existing file, so a leftover from an interrupted save has to be unlinked
    // first.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "cannot write " + part.string() + ": " + std::strerror(errno);
        return false;
    }
    const std::string line = token + "\n";
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(fd) == 0;
    // Kept now because close() may overwrite errno. The rename below is tried only after a
    // complete write.
    const int saved_errno = errno;
    ::close(fd);
    if (!written || ::rename(part.c_str(), path_.c_str()) != 0) {
        problem =
            "cannot write " + path_.string() + ": " + std::strerror(written ? errno : saved_errno);
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

}  // namespace zuxa::platform
