/*
 * Freezes the running compositor so that tests can see how input calls behave when it no longer
 * answers. The process is found through its socket, stopped by signal and watched in /proc until
 * the stop shows; only then does the guard's constructor return. A call started meanwhile is
 * checked through its future against a time limit and an exact error message.
 */
#include "platform/stopped_compositor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/input_synthesizer.h"
#include "support/wait_until.h"

namespace zuxa::test {

namespace {

// The process at the other end of the compositor's socket, as the kernel tells it.
pid_t compositor_pid() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) throw std::runtime_error("no WAYLAND_DISPLAY");
    std::filesystem::path path = display;
    // A bare name is looked up in the runtime folder: wayland-0 with /run/user/1000 gives
    // /run/user/1000/wayland-0.
    if (path.is_relative()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        path = std::filesystem::path(runtime ? runtime : "") / path;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool found = fd >= 0 &&
                       ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    if (fd >= 0) ::close(fd);
    if (!found) throw std::runtime_error("the compositor's process cannot be found");
    return peer.pid;
}

// The state letter of /proc/PID/stat: 'T' once the stop has taken hold.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold spaces or ')', so the search is
    // for the last one. In "42 (a) b) T 1" the letter two places after it is T.
    const auto end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

}  // namespace

StoppedCompositor::StoppedCompositor() : pid_(compositor_pid()) {
    if (::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("the compositor cannot be stopped");
    if (!wait_until([&] { return process_state(pid_) == 'T'; })) {
        // A constructor that throws gets no destructor call, so the process has to be continued
        // here.
        resume();
        throw std::runtime_error("the compositor did not stop");
    }
}

StoppedCompositor::~StoppedCompositor() {
    resume();
}

void StoppedCompositor::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    // Makes a second call do nothing; the destructor calls this again after an explicit resume.
    pid_ = 0;
}

void expect_input_error_within(std::future<void>& call, std::chrono::milliseconds limit,
                               const std::string& message) {
    // A failed ASSERT returns before get(), which would block on a call that is still waiting.
    ASSERT_EQ(call.wait_for(limit), std::future_status::ready)
        << "still waits for the stopped compositor; expected: " << message;
    try {
        call.get();
        ADD_FAILURE() << "went through a stopped compositor; expected: " << message;
    } catch (const platform::InputError& error) {
        EXPECT_EQ(error.what(), message);
    }
}

}  // namespace zuxa::test
