#include "platform/quit_signal_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace zuxa::platform {

namespace {

constexpr char QUIT = 'q';
constexpr char STOP = 's';
constexpr int SIGNALS[] = {SIGTERM, SIGINT};

int g_write_fd = -1;  // read by the handler only

void on_signal(int) {
    const int saved = errno;
    // From now on the default: a second request ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int s : SIGNALS) sigaction(s, &fallback, nullptr);
    [[maybe_unused]] const ssize_t n = ::write(g_write_fd, &QUIT, 1);
    errno = saved;
}

}  // namespace

struct QuitSignalWatcher::State {
    int fds[2] = {-1, -1};
    std::thread thread;
};

QuitSignalWatcher::QuitSignalWatcher(std::function<void()> on_quit)
    : state_(std::make_unique<State>()) {
    if (::pipe2(state_->fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for signals");
    g_write_fd = state_->fds[1];
    const int read_fd = state_->fds[0];
    state_->thread = std::thread([read_fd, on_quit = std::move(on_quit)] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(read_fd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == STOP) return;
            if (on_quit) on_quit();
        }
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : SIGNALS) sigaction(s, &action, nullptr);
}

QuitSignalWatcher::~QuitSignalWatcher() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int s : SIGNALS) sigaction(s, &fallback, nullptr);
    [[maybe_unused]] const ssize_t n = ::write(state_->fds[1], &STOP, 1);
    if (state_->thread.joinable()) state_->thread.join();
    g_write_fd = -1;
    ::close(state_->fds[0]);
    ::close(state_->fds[1]);
}

}  // namespace zuxa::platform
