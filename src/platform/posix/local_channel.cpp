#include "platform/local_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/socket_peer.h"

namespace zuxa::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = LocalChannelAnswer::Outcome;

// A reply is one short word; anything longer is not our server speaking.
constexpr std::size_t MAX_REPLY = 256;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline: false on time-out or failure.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

LocalChannelAnswer failure(Outcome outcome, std::string problem) {
    LocalChannelAnswer answer;
    answer.outcome = outcome;
    answer.problem = std::move(problem);
    return answer;
}

}  // namespace

LocalChannelAnswer ask_local_server(const std::string& address, const std::string& request,
                                    std::chrono::milliseconds timeout, bool until_closed) {
    const auto deadline = Clock::now() + timeout;
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    if (address.size() >= sizeof target.sun_path)
        return failure(Outcome::failed, address + ": the path is too long for a socket");
    std::memcpy(target.sun_path, address.c_str(), address.size() + 1);

    Descriptor socket;
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd < 0) return failure(Outcome::failed, std::strerror(errno));
    for (;;) {
        if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
            break;
        int error = errno;
        if (error == EISCONN) break;  // an interrupted try went through meanwhile
        // Some systems finish the connection later, as they do for the network.
        if (error == EINPROGRESS || error == EALREADY) {
            socklen_t size = sizeof error;
            error = ETIMEDOUT;
            if (wait_for(socket.fd, POLLOUT, deadline) &&
                ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            if (error == 0) break;
        }
        // A socket file without a server behind it is what a dead process leaves.
        if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR)
            return failure(Outcome::nobody_listening, std::strerror(error));
        // The server's backlog is full: it is busy, not gone.
        if ((error == EAGAIN || error == EINTR) && remaining_ms(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        return failure(Outcome::failed, address + ": " + std::strerror(error));
    }

    // The folder is private already; this also holds for a folder the environment named.
    const auto peer = socket_peer_user(socket.fd);
    if (!peer || *peer != ::geteuid()) {
        return failure(Outcome::foreign_peer,
                       peer ? address + " belongs to another user"
                            : address + ": the system does not say whose it is");
    }

    const std::string line = request + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = send_without_signal(socket.fd, line.data() + sent, line.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && wait_for(socket.fd, POLLOUT, deadline))
            continue;
        return failure(Outcome::failed,
                       n < 0 ? std::string("cannot send: ") + std::strerror(errno) : "cannot send");
    }

    LocalChannelAnswer answer;
    std::string received;
    char buffer[128];
    bool have_line = false;
    for (;;) {
        if (!wait_for(socket.fd, POLLIN, deadline)) {
            if (have_line) break;  // answered; the server just did not close in time
            return failure(Outcome::failed, "no reply in time");
        }
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            if (have_line) break;
            return failure(Outcome::failed, std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0) {
            if (!have_line) return failure(Outcome::failed, "closed without a reply");
            answer.closed = true;
            break;
        }
        if (have_line) continue;  // only the close is awaited now
        received.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = received.find('\n'); end != std::string::npos) {
            answer.reply = received.substr(0, end);
            have_line = true;
            if (!until_closed) break;
        } else if (received.size() > MAX_REPLY) {
            return failure(Outcome::failed, "the reply is not a line");
        }
    }
    answer.outcome = Outcome::answered;
    return answer;
}

}  // namespace zuxa::platform
