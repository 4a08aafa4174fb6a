// The client end of the single-instance channel on Windows under Wine, against a pipe server
// made as QLocalServer makes its own: a byte-mode duplex pipe named "\\.\pipe\" + the address.
#include "platform/local_channel.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace zuxa::platform {
namespace {

using Outcome = LocalChannelAnswer::Outcome;
using std::chrono::milliseconds;

// Plays a pipe server on a thread of its own while the test thread calls ask_local_server and
// checks the answer. The Then value decides what the server does once it has read the request up
// to the line feed: reply and stay until the client leaves, reply and close, close at once, or
// stay silent. One further test asks an address that has no pipe. The server thread fills
// received, so tests join() before they read it.
enum class Then { reply, reply_and_close, close, stay_silent };

// Widens byte by byte, which is right only for ASCII, as the addresses here are.
std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// An address of the test's own, shaped like the program's (a path with a drive and slashes).
std::string unique_address(const char* name) {
    // Two calls within one clock tick give the same address, so a server has to be gone before the
    // next is made, as it is in these tests.
    return "C:/users/zuxa-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64()) + "/" + name;
}

// One connection's worth of a server: reads a line, then does `then`.
struct PipeServer {
    PipeServer(const std::string& address, Then then, std::string reply) {
        // Created before the thread starts, so that a client asking right after the constructor
        // finds the pipe.
        pipe = CreateNamedPipeW(wide("\\\\.\\pipe\\" + address).c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        thread = std::thread([this, then, reply = std::move(reply)] {
            // ERROR_PIPE_CONNECTED means that the client got in between the creation of the pipe
            // and this call, which counts as connected.
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            char c = 0;
            DWORD n = 0;
            while (ReadFile(pipe, &c, 1, &n, nullptr) && n == 1 && c != '\n') received += c;
            if (then == Then::reply || then == Then::reply_and_close) {
                const std::string line = reply + "\n";
                // The first byte goes out alone, so the client must put the reply together from
                // pieces: "o", then "k\n".
                WriteFile(pipe, line.data(), 1, &n, nullptr);
                WriteFile(pipe, line.data() + 1, static_cast<DWORD>(line.size() - 1), &n, nullptr);
                // Waits until the client has read everything. DisconnectNamedPipe discards unread
                // data, and the reply could be lost without this.
                FlushFileBuffers(pipe);
            }
            if (then == Then::reply || then == Then::stay_silent) {
                // Open until the client has gone.
                while (ReadFile(pipe, &c, 1, &n, nullptr) && n == 1) {
                }
            }
            DisconnectNamedPipe(pipe);
        });
    }
    ~PipeServer() {
        // The thread uses the pipe up to its end, so it is joined before the handle is closed. It
        // ends only after a client has connected, so each server needs one.
        join();
        CloseHandle(pipe);
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::string received;
    std::thread thread;
};

TEST(Win32LocalChannelTest, SendsTheLineAndReadsTheReply) {
    const std::string address = unique_address("zuxa.sock");
    PipeServer server(address, Then::reply, "ok");
    const auto answer = ask_local_server(address, "toggle", milliseconds(5000), false);
    EXPECT_EQ(answer.outcome, Outcome::answered) << answer.problem;
    EXPECT_EQ(answer.reply, "ok");
    EXPECT_FALSE(answer.closed);
    server.join();
    EXPECT_EQ(server.received, "toggle");
}

TEST(Win32LocalChannelTest, UntilClosedWaitsForTheServerToClose) {
    const std::string address = unique_address("zuxa.sock");
    PipeServer server(address, Then::reply_and_close, "ok");
    const auto answer = ask_local_server(address, "quit", milliseconds(5000), true);
    EXPECT_EQ(answer.outcome, Outcome::answered) << answer.problem;
    EXPECT_EQ(answer.reply, "ok");
    EXPECT_TRUE(answer.closed);
    server.join();
    EXPECT_EQ(server.received, "quit");
}

TEST(Win32LocalChannelTest, NobodyListensWithoutAPipe) {
    const auto answer =
        ask_local_server(unique_address("zuxa.sock"), "show", milliseconds(2000), false);
    EXPECT_EQ(answer.outcome, Outcome::nobody_listening) << answer.problem;
}

TEST(Win32LocalChannelTest, AServerThatDoesNotAnswerIsAFailureNotAnAnswer) {
    struct Case {
        Then then;
        const char* problem;
    };
    for (const Case& c : {Case{Then::close, "closed without a reply"},
                          Case{Then::stay_silent, "no reply in time"}}) {
        const std::string address = unique_address("zuxa.sock");
        PipeServer server(address, c.then, "");
        // The silent server uses up the whole 300 ms; the client's leaving then ends its read loop
        // and lets the destructor join.
        const auto answer = ask_local_server(address, "hide", milliseconds(300), false);
        EXPECT_EQ(answer.outcome, Outcome::failed) << c.problem;
        EXPECT_EQ(answer.problem, c.problem);
    }
}

}  // namespace
}  // namespace zuxa::platform
