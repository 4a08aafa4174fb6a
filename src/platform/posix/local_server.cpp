/*
 * Serves line requests on a unix-domain socket from one thread, which polls a wake pipe, the
 * listener and the connections. Input goes through each peer's buffer to the line handler, which
 * runs without the mutex held, so it may call reply() or close(). Those two change the shared peer
 * table under the mutex and wake the thread when it has work to do. While the thread runs, it
 * alone erases peers and closes their descriptors; the destructor stops and joins it before
 * freeing what is left.
 */
#include "platform/local_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/socket_peer.h"

namespace zuxa::platform {
namespace {

// Answers a client has not read yet; a client that lets more pile up is not one of ours.
constexpr std::size_t MAX_UNSENT = 64 * 1024;

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool make_nonblocking_and_private(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    return status >= 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

struct Peer {
    int fd = -1;
    std::string received;  // the start of a line not yet complete
    std::string unsent;
    bool reading = true;
    bool client_done = false;  // it sends nothing more
    bool broken = false;       // nothing can be sent any more
    bool closing = false;
    // Counted, because several lines can wait at once: with 3 lines and 2 answers, a client that
    // has stopped sending is still owed one.
    std::uint64_t lines = 0;    // handed on
    std::uint64_t answers = 0;  // replied
};

}  // namespace

struct LocalServer::State {
    std::string path;
    std::size_t max_line = 0;
    Handlers handlers;
    int listener = -1;
    // The poll waits without a time limit; a byte in this pipe ends it.
    int wake_read = -1, wake_write = -1;
    // The socket file as made, so that a later server's is never removed.
    dev_t file_device = 0;
    ino_t file_inode = 0;

    std::mutex mutex;
    std::map<Connection, Peer> peers;
    // Only goes up, so a late reply to a closed connection finds nothing. A descriptor number
    // would not do, since the system uses it again.
    Connection next_connection = 1;
    bool stopping = false;
    std::thread thread;

    void wake() {
        const char byte = 0;
        // The result may be ignored: the pipe is nonblocking, and when it is full the bytes in it
        // already wake the poll.
        [[maybe_unused]] const ssize_t written = ::write(wake_write, &byte, 1);
    }

    // With the mutex held.
    void send_unsent(Peer& peer) {
        while (!peer.unsent.empty() && !peer.broken) {
            const ssize_t sent =
                send_without_signal(peer.fd, peer.unsent.data(), peer.unsent.size());
            if (sent > 0) {
                peer.unsent.erase(0, static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The socket takes no more for now; the rest stays in `unsent` until serve() sees
                // POLLOUT.
                break;
            } else {
                peer.broken = true;
            }
        }
        // Only what the socket did not take counts: of 70000 bytes with 10000 taken, 60000 remain,
        // which is within the 65536 allowed.
        if (peer.unsent.size() > MAX_UNSENT) peer.broken = true;
        if (peer.broken) peer.unsent.clear();
    }

    // With the mutex held.
    static bool finished(const Peer& peer) {
        if (peer.broken) return true;
        if (!peer.unsent.empty()) return false;
        // Reached only with nothing left to send, so a close still delivers earlier answers.
        return peer.closing || (peer.client_done && peer.answers >= peer.lines);
    }

    void accept_waiting() {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) {
                // One client that gave up before it was accepted must not keep those behind it
                // waiting.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // EAGAIN: no more; anything else: the next poll says again
            }
            const auto user = socket_peer_user(fd);
            // Checked before the peer is stored, so nothing another user sends is read. The flags
            // are set on each accepted socket, as POSIX does not promise that it takes them from
            // the listener.
            if (!user || *user != ::geteuid() || !make_nonblocking_and_private(fd)) {
                ::close(fd);
                if (handlers.refused) {
                    handlers.refused(user ? "a process of user " + std::to_string(*user)
                                          : std::string("a process the system does not name"));
                }
                continue;
            }
            // Locked only here, so that the refused handler above runs without the mutex.
            const std::lock_guard lock(mutex);
            peers[next_connection++].fd = fd;
        }
    }

    // Reads what `connection` sent; hands on its complete lines outside the mutex.
    void take_input(Connection connection) {
        // Collected first and handed on after the lock is released: a handler that calls reply()
        // would otherwise lock the same mutex twice.
        std::vector<std::string> lines;
        std::size_t overlong = 0;
        {
            const std::lock_guard lock(mutex);
            Peer& peer = peers.at(connection);
            char buffer[4096];
            while (peer.reading) {
                const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    peer.received.append(buffer, static_cast<std::size_t>(n));
                    for (auto end = peer.received.find('\n'); end != std::string::npos;
                         end = peer.received.find('\n')) {
                        lines.push_back(peer.received.substr(0, end));
                        peer.received.erase(0, end + 1);
                    }
                    // A flood without line ends is cut off before it all comes in.
                    if (peer.received.size() > MAX_UNSENT) break;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                // The end of what the client sends (or a reset, after which sending fails).
                peer.reading = false;
                // The client may have shut down only its sending side, so answers can still reach
                // it; finished() keeps the connection until they are out.
                peer.client_done = true;
            }
            // Judged on all that had come: one line may arrive in pieces.
            if (peer.received.size() > max_line) {
                overlong = peer.received.size();
                peer.received.clear();
                peer.reading = false;
            }
            // Counted before the lines are handed on, so that finished() knows they are owed an
            // answer even when a handler replies at once.
            peer.lines += lines.size();
        }
        for (auto& line : lines)
            if (handlers.line) handlers.line(connection, std::move(line));
        if (overlong && handlers.overlong) handlers.overlong(connection, overlong);
    }

    void serve() {
        std::vector<pollfd> watched;
        std::vector<Connection> connections;
        for (;;) {
            // These two slots come first in each round, so connections[i] belongs to watched[i +
            // 2].
            watched.assign({{wake_read, POLLIN, 0}, {listener, POLLIN, 0}});
            connections.clear();
            {
                const std::lock_guard lock(mutex);
                for (auto it = peers.begin(); it != peers.end();) {
                    if (finished(it->second)) {
                        ::close(it->second.fd);
                        it = peers.erase(it);
                        continue;
                    }
                    const short events =
                        static_cast<short>((it->second.reading ? POLLIN : 0) |
                                           (it->second.unsent.empty() ? 0 : POLLOUT));
                    // A connection that only waits for its answers is left out: poll() reports a
                    // hang-up even when no events are asked for, and would return at once again
                    // and again.
                    if (events) {
                        watched.push_back({it->second.fd, events, 0});
                        connections.push_back(it->first);
                    }
                    ++it;
                }
                // The destructor sets this under the mutex and then writes the wake byte, so
                // either this check sees it or the coming poll ends at once.
                if (stopping) return;
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[0].revents) {
                char drain[64];
                // Emptied completely, so that many wake-ups cost one round. The nonblocking read
                // end stops the loop.
                while (::read(wake_read, drain, sizeof drain) > 0) {
                }
            }
            // Connections accepted here are not in `connections` yet; the next round polls them.
            if (watched[1].revents) accept_waiting();
            for (std::size_t i = 0; i < connections.size(); ++i) {
                const short events = watched[i + 2].revents;
                if (!events) continue;
                {
                    const std::lock_guard lock(mutex);
                    // The entry is still there: peers are erased only at the top of the loop, by
                    // this same thread.
                    Peer& peer = peers.at(connections[i]);
                    if (events & (POLLOUT | POLLERR | POLLHUP)) send_unsent(peer);
                    if (!peer.reading) continue;
                }
                take_input(connections[i]);
            }
        }
    }
};

LocalServer::LocalServer(const std::string& address, std::size_t max_line, Handlers handlers)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.path = address;
    state.max_line = max_line;
    state.handlers = std::move(handlers);

    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // The path needs room for its closing zero too: where sun_path has 108 bytes, as on Linux, 107
    // characters is the longest.
    if (address.empty() || address.size() >= sizeof name.sun_path)
        throw std::runtime_error(address + ": the path does not fit a socket");
    std::memcpy(name.sun_path, address.c_str(), address.size() + 1);

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error(system_error("pipe"));
    state.wake_read = pipe_ends[0];
    state.wake_write = pipe_ends[1];
    state.listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The destructor does not run when the constructor throws, so the descriptors are closed here.
    // The message is built before the call, while errno still belongs to the failed step.
    const auto fail = [&state](const std::string& problem) {
        for (int fd : {state.listener, state.wake_read, state.wake_write})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error(problem);
    };
    if (state.listener < 0) fail(system_error("socket"));
    for (int fd : {state.listener, state.wake_read, state.wake_write})
        if (!make_nonblocking_and_private(fd)) fail(system_error("fcntl"));

    // What a dead process left; a folder of that name is not ours to remove.
    struct stat left {};
    // bind() fails on a name that exists. lstat() looks at a symbolic link itself, not at what it
    // points to.
    if (::lstat(address.c_str(), &left) == 0 && !S_ISDIR(left.st_mode)) ::unlink(address.c_str());
    if (::bind(state.listener, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0)
        fail(system_error(address));
    // The folder is private already; a folder the environment named may not be.
    struct stat made {};
    // Done before listen(), so that no client can connect while the file still has its wider
    // permissions.
    if (::chmod(address.c_str(), S_IRUSR | S_IWUSR) != 0 || ::stat(address.c_str(), &made) != 0) {
        // Kept before the unlink, which may change errno.
        const std::string problem = system_error(address);
        ::unlink(address.c_str());
        fail(problem);
    }
    state.file_device = made.st_dev;
    state.file_inode = made.st_ino;
    if (::listen(state.listener, SOMAXCONN) != 0) {
        const std::string problem = system_error(address);
        ::unlink(address.c_str());
        fail(problem);
    }
    // Started last, when the fields it reads are set. The state is on the heap and outlives the
    // thread, which the destructor joins.
    state.thread = std::thread([&state] { state.serve(); });
}

LocalServer::~LocalServer() {
    State& state = *state_;
    {
        const std::lock_guard lock(state.mutex);
        state.stopping = true;
    }
    state.wake();
    // After this no handler runs and nothing else touches the peers, so the rest needs no lock.
    state.thread.join();
    struct stat now {};
    // Another device or inode means that a later server has put its own socket at this path.
    if (::stat(state.path.c_str(), &now) == 0 && now.st_dev == state.file_device &&
        now.st_ino == state.file_inode)
        ::unlink(state.path.c_str());
    ::close(state.listener);
    for (auto& [connection, peer] : state.peers) ::close(peer.fd);
    ::close(state.wake_read);
    ::close(state.wake_write);
}

void LocalServer::reply(Connection connection, std::string_view line) {
    State& state = *state_;
    const std::lock_guard lock(state.mutex);
    const auto it = state.peers.find(connection);
    if (it == state.peers.end() || it->second.broken || it->second.closing) return;
    Peer& peer = it->second;
    ++peer.answers;
    peer.unsent.append(line);
    peer.unsent += '\n';
    // Tried at once on the caller's thread; a short answer usually needs no turn of the serving
    // thread.
    state.send_unsent(peer);
    // The server's thread waits to send the rest, or closes what is finished now.
    if (!peer.unsent.empty() || State::finished(peer)) state.wake();
}

void LocalServer::close(Connection connection) {
    State& state = *state_;
    const std::lock_guard lock(state.mutex);
    const auto it = state.peers.find(connection);
    if (it == state.peers.end()) return;
    it->second.closing = true;
    // Input not read yet is dropped. The descriptor is left to the serving thread, which may be
    // polling it; closed here, its number could pass to another file meanwhile.
    it->second.reading = false;
    state.wake();
}

}  // namespace zuxa::platform
