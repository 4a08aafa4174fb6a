#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace zuxa::platform {

// The user that runs the other end of the connected unix-domain socket `fd`; nullopt when the
// system does not say.
std::optional<uid_t> socket_peer_user(int fd);

// send(2) that reports a closed peer as EPIPE instead of raising SIGPIPE.
ssize_t send_without_signal(int fd, const void* data, std::size_t size);

}  // namespace zuxa::platform
