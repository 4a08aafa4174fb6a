// The client end of the single-instance channel against real unix-domain sockets.
#include "platform/local_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace zuxa::test {
namespace {

using Outcome = platform::LocalChannelAnswer::Outcome;
using std::chrono::milliseconds;

int listening_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so sun_path stays
    // NUL-terminated whatever the length of the path.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        // Not an ASSERT, which can only return from a void function: the failure is recorded, and
        // the caller still gets the descriptor and owns it.
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    }
    return fd;
}

// What the server does once it has read the request line.
enum class Then { reply, reply_and_close, close, stay_silent };

// One connection's worth of a server, on a thread: reads a line, then does `then`.
struct OneShotServer {
    OneShotServer(const std::string& path, Then then, std::string reply)
        : fd(listening_socket(path)) {
        // The socket already listens when the thread starts, so a client that connects before
        // accept runs waits in the backlog instead of being refused.
        thread = std::thread([this, then, reply = std::move(reply)] {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) return;
            // One byte at a time, so nothing after the newline is taken from the socket. The
            // newline itself is dropped: "toggle\n" leaves "toggle".
            char c = 0;
            while (::read(client, &c, 1) == 1 && c != '\n') received += c;
            if (then == Then::reply || then == Then::reply_and_close) {
                // In two pieces, as a busy server may send it.
                const std::string line = reply + "\n";
                // "ok" goes out as "o" and then "k\n", so the client may see a first read without
                // the newline and has to go on reading.
                [[maybe_unused]] auto a = ::write(client, line.data(), 1);
                [[maybe_unused]] auto b = ::write(client, line.data() + 1, line.size() - 1);
            }
            // These two leave it to the client to end the connection: the read blocks until the
            // client closes its end. The other two go straight to the close below.
            if (then == Then::reply || then == Then::stay_silent) {
                // Open until the client has gone.
                while (::read(client, &c, 1) > 0) {
                }
            }
            ::close(client);
        });
    }
    ~OneShotServer() {
        // The thread still uses fd for its accept, so it has to end before the descriptor is
        // closed. It ends only after a client has connected, so each test makes one request.
        join();
        ::close(fd);
    }
    // Until the server's connection has ended.
    void join() {
        // False after the first join, so a test may join early to look at what came in and the
        // destructor can call this again.
        if (thread.joinable()) thread.join();
    }
    int fd;
    // Filled by the thread without a lock: read it only after join().
    std::string received;
    std::thread thread;
};

TEST(LocalChannelTest, SendsTheLineAndReadsTheReply) {
    TempDir dir;
    const std::string path = dir.file("zuxa.sock");
    OneShotServer server(path, Then::reply, "ok");
    const auto answer = platform::ask_local_server(path, "toggle", milliseconds(5000), false);
    EXPECT_EQ(answer.outcome, Outcome::answered) << answer.problem;
    EXPECT_EQ(answer.reply, "ok");
    // The server holds its end open until the client leaves, so the client must have returned on
    // the reply alone.
    EXPECT_FALSE(answer.closed);
    // The server's connection ends once the client has gone.
    server.join();
    EXPECT_EQ(server.received, "toggle");
}

TEST(LocalChannelTest, UntilClosedWaitsForTheServerToClose) {
    TempDir dir;
    const std::string path = dir.file("zuxa.sock");
    OneShotServer server(path, Then::reply_and_close, "ok");
    // With the last argument true, the reply is not enough: the call also waits for the close,
    // which this server makes right after its reply.
    const auto answer = platform::ask_local_server(path, "quit", milliseconds(5000), true);
    EXPECT_EQ(answer.outcome, Outcome::answered) << answer.problem;
    EXPECT_EQ(answer.reply, "ok");
    EXPECT_TRUE(answer.closed);
    server.join();
    EXPECT_EQ(server.received, "quit");
}

TEST(LocalChannelTest, NobodyListensWithoutAServerOrBehindAStaleSocketFile) {
    TempDir dir;
    // The file a dead server left: bound, then its descriptor closed.
    const std::string stale = dir.file("stale.sock");
    ::close(listening_socket(stale));
    // Without the file this case would be no different from the missing one below.
    ASSERT_TRUE(std::filesystem::exists(stale));
    // No file, a file that no process listens on, and a folder that does not exist: connect fails
    // in each, and all three must count as nobody there.
    for (const std::string& path : {dir.file("missing.sock"), stale, dir.file("no/such.sock")}) {
        const auto answer = platform::ask_local_server(path, "show", milliseconds(2000), false);
        EXPECT_EQ(answer.outcome, Outcome::nobody_listening) << path << ": " << answer.problem;
    }
}

TEST(LocalChannelTest, AServerThatDoesNotAnswerIsAFailureNotAnAnswer) {
    struct Case {
        Then then;
        const char* problem;
    };
    // The first server hangs up once it has the request; the second holds the connection past the
    // 300 ms limit. Each must give its own problem text.
    for (const Case& c : {Case{Then::close, "closed without a reply"},
                          Case{Then::stay_silent, "no reply in time"}}) {
        TempDir dir;
        const std::string path = dir.file("zuxa.sock");
        OneShotServer server(path, c.then, "");
        // When the time is up the client closes its end, which also frees the silent server's
        // thread, so the destructor's join can return.
        const auto answer = platform::ask_local_server(path, "hide", milliseconds(300), false);
        EXPECT_EQ(answer.outcome, Outcome::failed) << c.problem;
        EXPECT_EQ(answer.problem, c.problem);
    }
}

TEST(LocalChannelTest, APathTooLongForASocketIsAFailure) {
    // 5 + 200 + 10 = 215 characters, where sun_path holds 108 bytes on Linux.
    const std::string path = "/tmp/" + std::string(200, 'x') + "/zuxa.sock";
    const auto answer = platform::ask_local_server(path, "show", milliseconds(1000), false);
    EXPECT_EQ(answer.outcome, Outcome::failed);
    EXPECT_NE(answer.problem.find("too long"), std::string::npos) << answer.problem;
}

// A server of another user's gets nothing: here one that a child, switched to user "nobody",
// listens on in a folder open to it.
TEST(LocalChannelTest, AServerOfAnotherUserGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    TempDir dir;
    // The child creates its socket file here after it has given up root, so the folder must be
    // writable for other users.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string path = dir.file("zuxa.sock");
    const std::string received = dir.file("received");
    // Carries one byte from the child once it listens, so that the parent does not connect too
    // early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path, so the parent's objects, such as the temporary
    // folder, are not cleaned up a second time in it.
    if (child == 0) {
        // The group goes first: once the user is switched, the process no longer has the right to
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0)
            ::_exit(2);
        [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
        const int client = ::accept(fd, nullptr, nullptr);
        char buffer[64];
        // Blocks until the client sends or closes; a close without data gives 0.
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        ::_exit(n > 0 ? 3 : 0);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent's own write end is closed by now, so a child that exits early makes this read
    // return 0 instead of blocking for ever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child could not listen";
    ::close(ready[0]);
    const auto answer = platform::ask_local_server(path, "quit", milliseconds(2000), false);
    EXPECT_EQ(answer.outcome, Outcome::foreign_peer);
    EXPECT_NE(answer.problem.find("another user"), std::string::npos) << answer.problem;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child read nothing: the client closed without sending.
    EXPECT_TRUE(WIFEXITED(status));
    // 1 means the user switch failed, 2 that the child could not listen, 3 that bytes from the
    // client arrived.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zuxa::test
