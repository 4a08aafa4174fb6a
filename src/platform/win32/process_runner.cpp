/*
 * Runs a program without a window, feeds it optional input, collects its standard output and
 * enforces an optional time limit. The child gets inheritable pipe ends or NUL, while two threads
 * move the data, so that neither side blocks on a full pipe while the other waits. The order of
 * closing matters: the parent drops its copies of the child's ends right after the start, because
 * the reader sees the end of the output only once no write end is left open. The thread contexts
 * live on run_process's stack, so it waits for both threads before it returns.
 */
#include "platform/process_runner.h"

#include <windows.h>

#include <algorithm>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

// Copies unit by unit, which loses nothing because wchar_t holds one UTF-16 unit on Windows.
std::wstring wide(const std::string& utf8) {
    const std::u16string u16 = text::utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quote_argument(const std::wstring& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // No loop condition: the end is handled inside, after the backslashes have been counted, since
    // an argument may end in them.
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        // Before a quote, n backslashes become 2n + 1: one backslash and a quote come out as three
        // backslashes and a quote, which the parser reads back as the original pair.
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(L'"');
        } else {
            // Backslashes before any other character are literal and stay as they are.
            out.append(backslashes, L'\\');
            out.push_back(arg[i]);
        }
    }
    out.push_back(L'"');
    return out;
}

// Must run straight after the failed call, before another Win32 call replaces the thread's last
// error. The trim removes the line break that system messages end with.
std::string last_error_text() {
    const DWORD code = GetLastError();
    wchar_t* message = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = message ? text::utf16_to_utf8(reinterpret_cast<const char16_t*>(message))
                               : "error " + std::to_string(code);
    if (message) LocalFree(message);
    return text::trim(text);
}

struct ReadContext {
    HANDLE pipe;
    std::string* out;
};

// Runs until ReadFile fails, which is also the normal end: the pipe breaks when its last write end
// is closed.
DWORD WINAPI read_all(LPVOID param) {
    auto* context = static_cast<ReadContext*>(param);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(context->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        context->out->append(buffer, got);
    }
    return 0;
}

struct WriteContext {
    HANDLE pipe;
    const std::string* text;
};

DWORD WINAPI write_all(LPVOID param) {
    auto* context = static_cast<WriteContext*>(param);
    size_t offset = 0;
    while (offset < context->text->size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so the text goes in pieces of at most 1 MiB.
        const DWORD chunk =
            static_cast<DWORD>(std::min<size_t>(context->text->size() - offset, 1 << 20));
        // Fails when the child has closed its input or ended; the rest of the text is then dropped
        // without an error.
        if (!WriteFile(context->pipe, context->text->data() + offset, chunk, &written, nullptr)) {
            break;
        }
        offset += written;
    }
    // Closing the write end is what tells the child that its input is complete.
    CloseHandle(context->pipe);
    return 0;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& stdin_text,
                          std::optional<std::chrono::milliseconds> timeout) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        result.error = "could not start '" + program + "': " + last_error_text();
        return result;
    }
    // The child inherits every inheritable handle, so the parent's own pipe ends are taken out.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    if (stdin_text) {
        CreatePipe(&in_read, &in_write, &inherit, 0);
        // If the child held a copy of this write end, it would never see the end of its own input.
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    } else {
        // Reading NUL gives end of file at once, so a child that reads its input does not hang.
        in_read = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    }
    HANDLE err_null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);

    std::wstring command_line = quote_argument(wide(program));
    for (const auto& a : args) command_line += L" " + quote_argument(wide(a));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_null;
    PROCESS_INFORMATION info{};
    // No application name: the program is looked up on PATH, ".exe" appended, no shell.
    // Started suspended inside a job of its own, so that a time-out ends what it started too.
    const BOOL created =
        CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    // Taken now, because the calls below may overwrite the last error.
    const std::string start_error = created ? "" : last_error_text();
    HANDLE job = created ? CreateJobObjectW(nullptr, nullptr) : nullptr;
    if (job && !AssignProcessToJobObject(job, info.hProcess)) {
        CloseHandle(job);
        job = nullptr;  // only the process itself can be ended then
    }
    // Only now may it run: a process it started before the assignment would be outside the job.
    if (created) ResumeThread(info.hThread);
    CloseHandle(out_write);
    if (in_read) CloseHandle(in_read);
    if (err_null) CloseHandle(err_null);
    if (!created) {
        CloseHandle(out_read);
        if (in_write) CloseHandle(in_write);
        result.error = "could not start '" + program + "': " + start_error;
        return result;
    }
    result.started = true;

    WriteContext write_context{in_write, stdin_text ? &*stdin_text : nullptr};
    HANDLE writer =
        in_write ? CreateThread(nullptr, 0, write_all, &write_context, 0, nullptr) : nullptr;
    ReadContext read_context{out_read, &result.stdout_text};
    HANDLE reader = CreateThread(nullptr, 0, read_all, &read_context, 0, nullptr);
    if (!reader) read_all(&read_context);

    const DWORD wait = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
    if (WaitForSingleObject(info.hProcess, wait) == WAIT_TIMEOUT) {
        if (!job || !TerminateJobObject(job, 1)) TerminateProcess(info.hProcess, 1);
        // Termination is asynchronous; without this wait the exit code below could still read as
        // STILL_ACTIVE.
        WaitForSingleObject(info.hProcess, INFINITE);
        result.timed_out = true;
        result.error = "'" + program + "' did not finish within " +
                       std::to_string(timeout->count()) + " ms and was stopped";
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    // A process the program started may hold the output open: after a grace period, stop.
    for (HANDLE worker : {reader, writer}) {
        if (!worker) continue;
        // Each worker gets up to two seconds. Cancelling makes its blocked read or write fail,
        // which ends its loop; what was read until then stays in the result.
        if (WaitForSingleObject(worker, 2000) == WAIT_TIMEOUT) {
            CancelSynchronousIo(worker);
            WaitForSingleObject(worker, INFINITE);
        }
        CloseHandle(worker);
    }
    if (in_write && !writer) CloseHandle(in_write);
    CloseHandle(out_read);
    // No kill-on-close limit is set on the job, so background processes the program left behind
    // live on.
    if (job) CloseHandle(job);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return result;
}

}  // namespace zuxa::platform
