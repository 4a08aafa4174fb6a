#pragma once

#include <chrono>
#include <string>

namespace zuxa::platform {

// How one request to a local server (the running program's single-instance channel) went.
struct LocalChannelAnswer {
    enum class Outcome {
        answered,          // `reply` holds the server's line
        nobody_listening,  // no server at that address (none, or one left by a dead process)
        foreign_peer,      // the server belongs to another user: nothing was sent
        failed,            // connected, but no reply line in time; `problem` says why
    };
    Outcome outcome = Outcome::failed;
    std::string reply;    // without its line end
    std::string problem;  // for foreign_peer and failed
    bool closed = false;  // the server closed the channel after its reply
};

// Sends `request` and a line end to the local server listening at `address` (the name a
// QLocalServer was given: a socket path on POSIX, its named pipe on Windows), then reads one
// reply line. With `until_closed`, it then waits for the server to close the channel (a
// server that ends after its reply). Takes at most `timeout` in all.
LocalChannelAnswer ask_local_server(const std::string& address, const std::string& request,
                                    std::chrono::milliseconds timeout, bool until_closed);

}  // namespace zuxa::platform
