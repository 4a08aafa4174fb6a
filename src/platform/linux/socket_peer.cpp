/*
 * Asks the kernel which user is at the other end of a socket, and sends data without a closed
 * connection raising SIGPIPE.
 */
#include "platform/posix/socket_peer.h"

#include <sys/socket.h>

namespace zuxa::platform {

std::optional<uid_t> socket_peer_user(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

// A closed peer shows as -1 with EPIPE instead.
ssize_t send_without_signal(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

}  // namespace zuxa::platform
