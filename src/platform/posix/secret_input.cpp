/*
 * Reads one line of standard input, with echo off while a terminal is read. The terminal's
 * settings and the earlier signal actions sit in file-level storage, since a signal handler gets
 * nothing but the signal's number; two reads must therefore not run at once.
 */
#include "platform/secret_input.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace zuxa::platform {
namespace {

// A signal while echo is off must not leave the user's terminal silent.
termios g_saved_terminal;
struct sigaction g_saved_actions[3];
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The signal is blocked while its handler runs, so the raised one arrives on return and ends the
// process by the default action, with the signal as its cause.
void restore_and_reraise(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::optional<std::string> read_secret_line(const std::string& prompt) {
    std::string line;
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) {
        if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    // The prompt goes to the terminal itself, also when standard error is redirected.
    const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    const int prompt_fd = tty >= 0 ? tty : STDERR_FILENO;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    ::sigemptyset(&action.sa_mask);
    // Set before echo goes off, and put back only after it is on again.
    for (int i = 0; i < 3; ++i) ::sigaction(SIGNALS[i], &action, &g_saved_actions[i]);
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Enter still moves the cursor to a new line. At the end of input no line break is echoed,
    // hence the one written below.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    write_all(prompt_fd, prompt);
    const bool got = static_cast<bool>(std::getline(std::cin, line)) || !line.empty();
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    for (int i = 0; i < 3; ++i) ::sigaction(SIGNALS[i], &g_saved_actions[i], nullptr);
    if (!got) write_all(prompt_fd, "\n");
    if (tty >= 0) ::close(tty);
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace zuxa::platform
