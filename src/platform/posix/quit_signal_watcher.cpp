#include "platform/quit_signal_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace zuxa::platform {

namespace {

constexpr char QUIT = 'q';
constexpr char STOP = 's';
// SIGHUP: the terminal it was started from closed, or the session ended.
constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
bool g_watched[std::size(SIGNALS)] = {};  // written before the handlers are set

int g_write_fd = -1;  // read by the handler only

void restore_defaults() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        if (g_watched[i]) sigaction(SIGNALS[i], &fallback, nullptr);
    }
}

void on_signal(int) {
    const int saved = errno;
    // From now on the default: a second request ends the process.
    restore_defaults();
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
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        // Started under nohup, the program is meant to outlive its terminal: an ignored SIGHUP
        // stays ignored.
        struct sigaction before {};
        sigaction(SIGNALS[i], nullptr, &before);
        g_watched[i] = SIGNALS[i] != SIGHUP || before.sa_handler != SIG_IGN;
    }
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        if (g_watched[i]) sigaction(SIGNALS[i], &action, nullptr);
    }
}

QuitSignalWatcher::~QuitSignalWatcher() {
    restore_defaults();
    [[maybe_unused]] const ssize_t n = ::write(state_->fds[1], &STOP, 1);
    if (state_->thread.joinable()) state_->thread.join();
    g_write_fd = -1;
    ::close(state_->fds[0]);
    ::close(state_->fds[1]);
}

}  // namespace zuxa::platform
