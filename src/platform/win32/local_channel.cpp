/*
 * Sends a one-line request to a named-pipe server on this machine and returns its one-line reply.
 * ask_local_server() connects, checks that the server's process runs as the same user, writes the
 * request and reads until a newline, or on until the pipe closes if asked to. Reads and writes go
 * through transfer(), which uses overlapped I/O so that each can be given up at the shared
 * deadline.
 */
#include "platform/local_channel.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "text/utf8.h"

namespace zuxa::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = LocalChannelAnswer::Outcome;

// Tested only while no newline has come. As reads bring up to 128 bytes, a reply without one is
// refused at 257 to 384 bytes.
constexpr std::size_t MAX_REPLY = 256;

std::wstring wide(const std::string& utf8) {
    const std::u16string u16 = text::utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

// The pipe QLocalServer listens on for a server name that is not a pipe name itself.
std::wstring pipe_name(const std::string& address) {
    const std::wstring name = wide(address);
    const std::wstring prefix = L"\\\\.\\pipe\\";
    // "show" becomes \\.\pipe\show, while a name that already starts with the prefix stays as it
    // is.
    return name.rfind(prefix, 0) == 0 ? name : prefix + name;
}

// A deadline that has passed gives 0; a negative count cast to DWORD would turn into a very long
// wait.
DWORD remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Closes its handle at the end of the scope. Both empty values are tested, as CreateFileW fails
// with INVALID_HANDLE_VALUE but OpenProcess and CreateEventW with null. Must not be copied, or the
// handle would be closed twice.
struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

LocalChannelAnswer failure(Outcome outcome, std::string problem) {
    LocalChannelAnswer answer;
    answer.outcome = outcome;
    answer.problem = std::move(problem);
    return answer;
}

// The user SID a process runs as, in a buffer of its own.
std::vector<unsigned char> process_user(HANDLE process) {
    Handle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token.handle)) return {};
    DWORD size = 0;
    // This first call is meant to fail: it only reports the size needed.
    GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.handle, TokenUser, buffer.data(), size, &size)) return {};
    // The TOKEN_USER at the start points to a SID inside this same buffer. Moving the vector keeps
    // that pointer valid; a copy would still point into the original.
    return buffer;
}

// Any step that fails counts as a different user, so the caller refuses the server when in doubt.
bool same_user_as_us(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
    Handle server;
    server.handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!server.handle) return false;
    const auto theirs = process_user(server.handle);
    const auto ours = process_user(GetCurrentProcess());
    if (theirs.empty() || ours.empty()) return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

// One overlapped read or write, waited for until the deadline: the bytes moved, or the error.
struct Transfer {
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
};

Transfer transfer(HANDLE pipe, bool reading, void* data, DWORD size, Clock::time_point deadline) {
    Handle event;
    event.handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.handle;
    Transfer result;
    const BOOL done = reading ? ReadFile(pipe, data, size, nullptr, &overlapped)
                              : WriteFile(pipe, data, size, nullptr, &overlapped);
    // A call that completes at once also signals the event, so it takes the same path below as a
    // pending one.
    if (!done && GetLastError() != ERROR_IO_PENDING) {
        result.error = GetLastError();
        return result;
    }
    if (WaitForSingleObject(event.handle, remaining_ms(deadline)) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        // Waits until the cancelled operation has really ended: `overlapped` and the caller's
        // buffer are still in the system's use until then, and both may be gone after the return.
        GetOverlappedResult(pipe, &overlapped, &result.bytes, TRUE);
        result.error = WAIT_TIMEOUT;
        return result;
    }
    if (!GetOverlappedResult(pipe, &overlapped, &result.bytes, FALSE))
        result.error = GetLastError();
    return result;
}

}  // namespace

LocalChannelAnswer ask_local_server(const std::string& address, const std::string& request,
                                    std::chrono::milliseconds timeout, bool until_closed) {
    const auto deadline = Clock::now() + timeout;
    const std::wstring name = pipe_name(address);
    Handle pipe;
    // Only a busy pipe is tried again, and only while time is left; another client may take the
    // freed instance first, hence a loop.
    for (;;) {
        pipe.handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe.handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return failure(Outcome::nobody_listening, "no such pipe");
        // A pipe of another user's, with an access list that keeps us out.
        if (error == ERROR_ACCESS_DENIED)
            return failure(Outcome::foreign_peer, address + " belongs to another user");
        // Every instance of the pipe is taken: the server is busy, not gone.
        if (error == ERROR_PIPE_BUSY && remaining_ms(deadline) > 0) {
            WaitNamedPipeW(name.c_str(), remaining_ms(deadline));
            continue;
        }
        return failure(Outcome::failed, address + ": error " + std::to_string(error));
    }
    // Has to come before the first write, so that another user's process never receives the
    // request.
    if (!same_user_as_us(pipe.handle))
        return failure(Outcome::foreign_peer, address + " belongs to another user");

    std::string line = request + "\n";
    // A write may take only part of the line, so the rest is sent from where it stopped. Zero
    // bytes without an error ends the attempt, as the loop would make no progress.
    for (std::size_t sent = 0; sent < line.size();) {
        const Transfer written = transfer(pipe.handle, false, line.data() + sent,
                                          static_cast<DWORD>(line.size() - sent), deadline);
        if (written.error != ERROR_SUCCESS || written.bytes == 0)
            return failure(Outcome::failed, "cannot send: error " + std::to_string(written.error));
        sent += written.bytes;
    }

    LocalChannelAnswer answer;
    std::string received;
    char buffer[128];
    bool have_line = false;
    for (;;) {
        const Transfer read = transfer(pipe.handle, true, buffer, sizeof buffer, deadline);
        // The other end's closing can show as either of two errors or as a successful read of zero
        // bytes.
        const bool closed = read.error == ERROR_BROKEN_PIPE ||
                            read.error == ERROR_PIPE_NOT_CONNECTED ||
                            (read.error == ERROR_SUCCESS && read.bytes == 0);
        if (closed) {
            if (!have_line) return failure(Outcome::failed, "closed without a reply");
            answer.closed = true;
            break;
        }
        if (read.error != ERROR_SUCCESS) {
            if (have_line) break;  // answered; the server just did not close in time
            return failure(Outcome::failed,
                           read.error == WAIT_TIMEOUT
                               ? std::string("no reply in time")
                               : "cannot read: error " + std::to_string(read.error));
        }
        // The reply is complete; later bytes are dropped, and reading goes on only to see the pipe
        // close.
        if (have_line) continue;
        received.append(buffer, read.bytes);
        if (const auto end = received.find('\n'); end != std::string::npos) {
            // The newline and whatever follows it in the buffer are left out of the reply.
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
