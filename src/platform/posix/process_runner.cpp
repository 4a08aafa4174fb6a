/*
 * Runs a program to its end, feeding it optional text and collecting its standard output, all
 * under one optional deadline. The pipes come first, then the child is started on them, and the
 * parent drops its copies of the child's ends. One poll loop moves data both ways, so that neither
 * side gets stuck on a full pipe, and after it the exit status is collected. When the deadline
 * passes in either phase, the child's process group is killed and the child is still waited for.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zuxa::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor. close_now() leaves -1 behind, so calling it again, or the destructor after
// it, does nothing.
struct Fd {
    int fd = -1;
    ~Fd() { close_now(); }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Writes to a pipe whose reader may have gone without raising SIGPIPE in the process.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // Blocked for this thread only, so the signal of a failed write stays pending instead of
    // ending the process.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EPIPE) {
        const timespec zero{0, 0};
        // Takes the pending signal without waiting; left there, it would arrive as soon as the old
        // mask is back.
        sigtimedwait(&pipe_set, nullptr, &zero);
        // The call above may have changed errno, which the caller reads.
        errno = EPIPE;
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return written;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shells' convention: a child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& stdin_text,
                          std::optional<std::chrono::milliseconds> timeout) {
    ProcessResult result;
    int out_pipe[2];
    int in_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.error = "could not start '" + program + "': " + std::strerror(errno);
        return result;
    }
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
    Fd in_read, in_write;
    if (stdin_text) {
        // O_CLOEXEC matters here: a child that inherited the write end of its own input would
        // never see that input end.
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
            result.error = "could not start '" + program + "': " + std::strerror(errno);
            return result;
        }
        in_read.fd = in_pipe[0];
        in_write.fd = in_pipe[1];
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_text) {
        posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
    } else {
        // The child reads an immediate end of input instead of sharing the parent's.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
    // Helpers' complaints would land in the console (and from there in the log file).
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a time-out also ends whatever it started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    // An ignored signal stays ignored in a started program, and so does a blocked one; the default
    // action and the empty mask below undo both for the child.
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attr, &no_mask);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // Returns the error number itself, so `rc` and not errno goes into the message.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.error = "could not start '" + program + "': " + std::strerror(rc);
        return result;
    }
    result.started = true;
    // While the parent holds this write end, reading the output would never reach its end.
    out_write.close_now();
    in_read.close_now();

    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    auto remaining_ms = [&]() -> int {
        // For poll(), -1 means no time limit.
        if (!timeout) return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a whole millisecond counts as none left. The cap keeps long time-outs within
        // an int; the loop simply polls again.
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    };

    size_t in_offset = 0;
    if (in_write.fd >= 0) {
        ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
        // There is nothing to write, so closing now is what tells the child that its input has
        // ended.
        if (stdin_text->empty()) in_write.close_now();
    }
    bool killed = false;
    char buffer[65536];
    // Goes on until both pipes are done: the output at its end, the input written or refused.
    while (out_read.fd >= 0 || in_write.fd >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        if (out_read.fd >= 0) fds[count++] = {out_read.fd, POLLIN, 0};
        if (in_write.fd >= 0) fds[count++] = {in_write.fd, POLLOUT, 0};
        const int wait = remaining_ms();
        if (timeout && wait == 0) {
            killed = true;
            break;
        }
        const int ready = ::poll(fds, count, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;  // the deadline check above ends it
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == out_read.fd) {
                // One read for each report of poll(): this descriptor is blocking, and a second
                // read could wait past the deadline.
                const ssize_t got = ::read(out_read.fd, buffer, sizeof buffer);
                if (got > 0) {
                    result.stdout_text.append(buffer, static_cast<size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    out_read.close_now();
                }
            } else if (fds[i].fd == in_write.fd) {
                const ssize_t put = write_no_sigpipe(in_write.fd, stdin_text->data() + in_offset,
                                                     stdin_text->size() - in_offset);
                if (put > 0) {
                    // A pipe may take only a part: if 65536 of 100000 bytes go in, the next write
                    // starts there with 34464 left.
                    in_offset += static_cast<size_t>(put);
                    if (in_offset >= stdin_text->size()) in_write.close_now();
                } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
                    in_write.close_now();  // it stopped reading; what it read is what it gets
                }
            }
        }
    }
    in_write.close_now();

    int status = 0;
    while (!killed) {
        // A child can close its output and still run. waitpid() has no time limit of its own, so
        // with a deadline it is asked again every millisecond; without one it simply blocks.
        const pid_t done = ::waitpid(pid, &status, timeout ? WNOHANG : 0);
        if (done == pid) {
            result.exit_code = decode_status(status);
            return result;
        }
        if (done < 0 && errno != EINTR) {
            result.error =
                std::string("waiting for '") + program + "' failed: " + std::strerror(errno);
            return result;
        }
        if (timeout) {
            if (remaining_ms() == 0) {
                killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.timed_out = true;
    result.exit_code = decode_status(status);
    result.error = "'" + program + "' did not finish within " +
                   std::to_string(timeout ? timeout->count() : 0) + " ms and was stopped";
    return result;
}

}  // namespace zuxa::platform
