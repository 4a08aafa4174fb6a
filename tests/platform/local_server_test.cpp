// The server end of the single-instance channel on real unix-domain sockets, against the real
// client and against raw sockets where a client misbehaves.
#include "platform/local_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_channel.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa::test {
namespace {

using Connection = platform::LocalServer::Connection;
using Outcome = platform::LocalChannelAnswer::Outcome;
using std::chrono::milliseconds;

constexpr std::size_t MAX_LINE = 64;

// A server that answers each line from a thread of its own (as the program answers from its
// window thread), "got " and the line, and what its handlers saw.
struct Served {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::size_t> overlong;
    std::vector<std::string> refused;
    std::vector<std::thread> answering;
    std::unique_ptr<platform::LocalServer> server;

    explicit Served(const std::string& path, bool answer = true) {
        platform::LocalServer::Handlers handlers;
        handlers.line = [this, answer](Connection connection, std::string line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
            if (!answer) return;
            answering.emplace_back(
                [this, connection, line] { server->reply(connection, "got " + line); });
        };
        handlers.overlong = [this](Connection connection, std::size_t bytes) {
            const std::lock_guard lock(mutex);
            overlong.push_back(bytes);
            server->close(connection);
        };
        handlers.refused = [this](const std::string& problem) {
            const std::lock_guard lock(mutex);
            refused.push_back(problem);
        };
        server = std::make_unique<platform::LocalServer>(path, MAX_LINE, std::move(handlers));
    }
    ~Served() { stop(); }

    void stop() {
        if (!server) return;
        // The answering threads are done with the server before it goes.
        for (;;) {
            std::thread thread;
            {
                const std::lock_guard lock(mutex);
                if (answering.empty()) break;
                thread = std::move(answering.back());
                answering.pop_back();
            }
            thread.join();
        }
        server.reset();
    }

    template <typename T>
    T copy(const T& seen) {
        const std::lock_guard lock(mutex);
        return seen;
    }
};

int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Everything the server sends until it closes, or what came within `limit`.
std::string read_until_closed(int fd, bool& closed, milliseconds limit = milliseconds(10000)) {
    std::string received;
    closed = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

TEST(LocalServerTest, LinesInPiecesAndSeveralInOneConnectionAreHandedOnAndAnsweredInOrder) {
    TempDir dir;
    const std::string path = dir.file("zuxa.sock");
    Served recorder(path);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto answer = platform::ask_local_server(path, "show", milliseconds(5000), false);
    EXPECT_EQ(answer.outcome, Outcome::answered) << answer.problem;
    EXPECT_EQ(answer.reply, "got show");

    // The answers come from other threads, each once its line is in: wait for each.
    const int fd = connect_to(path);
    for (const char* piece : {"tog", "gle\nsh", "ow\r\n", "hide\n"}) send_all(fd, piece);
    ASSERT_TRUE(wait_until([&] { return recorder.copy(recorder.lines).size() == 4; }));
    EXPECT_EQ(recorder.copy(recorder.lines),
              (std::vector<std::string>{"show", "toggle", "show\r", "hide"}));
    ::close(fd);
    EXPECT_TRUE(recorder.copy(recorder.overlong).empty());
}

// A client that shuts its sending side after its requests (`printf 'quit\n' | nc -U -N`).
TEST(LocalServerTest, AClientThatStopsSendingGetsEveryAnswerThenTheClose) {
    TempDir dir;
    const std::string path = dir.file("zuxa.sock");
    Served recorder(path);
    const int fd = connect_to(path);
    send_all(fd, "hide\nshow\n");
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    bool closed = false;
    const std::string received = read_until_closed(fd, closed);
    ::close(fd);
    EXPECT_TRUE(closed);
    // Each answer from its own thread: either may come first.
    EXPECT_TRUE(received == "got hide\ngot show\n" || received == "got show\ngot hide\n")
        << received;
}

TEST(LocalServerTest, ALineThatNeverEndsIsReportedAndItsConnectionClosedAfterEarlierAnswers) {
    TempDir dir;
    const std::string path = dir.file("zuxa.sock");
    Served recorder(path);
    const int fd = connect_to(path);
    send_all(fd, "show\n" + std::string(MAX_LINE + 1, 't'));
    bool closed = false;
    const std::string received = read_until_closed(fd, closed);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(recorder.copy(recorder.lines), std::vector<std::string>{"show"});
    EXPECT_EQ(recorder.copy(recorder.overlong), std::vector<std::size_t>{MAX_LINE + 1});
    // A line of exactly the most a line may hold is a line.
    const int next = connect_to(path);
    send_all(next, std::string(MAX_LINE, 'q') + "\n");
    ASSERT_TRUE(wait_until([&] { return recorder.copy(recorder.lines).size() == 2; }));
    ::close(next);
    EXPECT_EQ(recorder.copy(recorder.overlong).size(), 1u);
}

// A dead instance leaves its socket file; the next one listens in its place. Its end removes
// its own file only: one that a later server put there since stays.
TEST(LocalServerTest, AStaleSocketIsTakenOverAndOnlyTheServersOwnFileGoesAtItsEnd) {
    TempDir dir;
    const std::string path = dir.file("zuxa.sock");
    {
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(left);
    }
    ASSERT_EQ(platform::ask_local_server(path, "show", milliseconds(1000), false).outcome,
              Outcome::nobody_listening);

    auto first = std::make_unique<Served>(path);
    EXPECT_EQ(platform::ask_local_server(path, "show", milliseconds(5000), false).reply,
              "got show");

    // The first one's end was slow; a later one took the path meanwhile.
    Served later(path);
    first->stop();
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(platform::ask_local_server(path, "hide", milliseconds(5000), false).reply,
              "got hide");
    EXPECT_EQ(later.copy(later.lines), std::vector<std::string>{"hide"});

    // Its own end removes the file: nobody listens there any more.
    later.stop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LocalServerTest, TheServersEndClosesEveryConnection) {
    TempDir dir;
    const std::string path = dir.file("zuxa.sock");
    Served recorder(path, false);
    const int fd = connect_to(path);
    send_all(fd, "quit\n");
    ASSERT_TRUE(wait_until([&] { return !recorder.copy(recorder.lines).empty(); }));
    recorder.stop();
    bool closed = false;
    EXPECT_EQ(read_until_closed(fd, closed), "");
    EXPECT_TRUE(closed);
    ::close(fd);
}

// A process of another user reaches the socket (a mode the file system does not keep, say):
// it is closed unread, and said so.
TEST(LocalServerTest, AConnectionOfAnotherUserIsClosedUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string path = dir.file("zuxa.sock");
    Served recorder(path);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        // The server may close it before the words go out: refused unread all the same.
        if (::send(fd, "quit\n", 5, MSG_NOSIGNAL) != 5)
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 3);
        char buffer[64];
        // Closed without a word: the read ends with nothing (or a reset).
        ::_exit(::recv(fd, buffer, sizeof buffer, 0) > 0 ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(wait_until([&] { return !recorder.copy(recorder.refused).empty(); }));
    EXPECT_NE(recorder.copy(recorder.refused).front().find("65534"), std::string::npos);
    EXPECT_TRUE(recorder.copy(recorder.lines).empty());
    // Our own requests still get through.
    EXPECT_EQ(platform::ask_local_server(path, "show", milliseconds(5000), false).reply,
              "got show");
}

TEST(LocalServerTest, APathThatCannotBeASocketIsAFailureAtOnce) {
    TempDir dir;
    platform::LocalServer::Handlers none;
    for (const std::string& path :
         {"/tmp/" + std::string(200, 'x') + "/zuxa.sock", dir.file("no/such/folder/zuxa.sock")})
        EXPECT_THROW(platform::LocalServer(path, MAX_LINE, none), std::runtime_error) << path;
}

}  // namespace
}  // namespace zuxa::test
