#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zuxa::platform {

// The server end of a local channel (local_channel.h is the client's): requests of one line
// each, each answered with a line. On POSIX a unix-domain socket served on a thread of its
// own, so that the window process needs no network library for it; connections of another
// user's processes are closed unread.
class LocalServer {
  public:
    // Which connection a line came on; never used twice in one server's life.
    using Connection = std::uint64_t;

    struct Handlers {
        // Each complete line, its line end cut off, in the order of arrival. On the server's
        // thread: it should only hand the line on.
        std::function<void(Connection, std::string line)> line;
        // `bytes` came without a line end, more than a line may hold: nothing more is read
        // from that connection. The lines before it were handed on already.
        std::function<void(Connection, std::size_t bytes)> overlong;
        // A connection that was closed unread, and why (another user's process, say).
        std::function<void(const std::string& problem)> refused;
    };

    // Listens at `address` (the socket path on POSIX), in place of a socket a dead process
    // left there: the caller holds the lock that says no live one does. Throws
    // std::runtime_error when it cannot listen.
    LocalServer(const std::string& address, std::size_t max_line, Handlers handlers);
    // Stops listening (the socket file goes, unless a later server put its own there) and
    // closes every connection. No handler runs once it has returned.
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Sends `line` and a line end on `connection`; nothing when it is closed already. A
    // connection whose client has stopped sending is closed once each of its lines has had
    // its answer. Thread-safe.
    void reply(Connection connection, std::string_view line);
    // Closes `connection` after what was sent on it so far. Thread-safe.
    void close(Connection connection);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zuxa::platform
