#include "platform/posix/socket_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace zuxa::platform {

std::optional<uid_t> socket_peer_user(int fd) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uid;
}

ssize_t send_without_signal(int fd, const void* data, std::size_t size) {
    // No MSG_NOSIGNAL here: the socket itself is told.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return ::send(fd, data, size, 0);
}

}  // namespace zuxa::platform
