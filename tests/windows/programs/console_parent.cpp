// Plays the console a verb is typed into: gives itself a console of its own, starts the program
// named on its command line as Windows starts a window-subsystem program from cmd.exe without
// redirection (no console, no standard handles), waits for it, then writes what that console shows
// and the program's exit status to its own original standard output (the test's pipe).
//   console_parent.exe PROGRAM [ARGS...]
#include <windows.h>

#include <string>

namespace {

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

void write(HANDLE out, const std::string& text) {
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The console's rows up to the cursor, each without its trailing blanks.
std::wstring console_text() {
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return L"(no console screen)\n";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()),
                                        COORD{0, y}, &read);
            std::wstring line = row.substr(0, read);
            line.erase(line.find_last_not_of(L' ') + 1);
            text += line + L"\n";
        }
    }
    CloseHandle(screen);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc < 2) {
        write(report, "usage: console_parent PROGRAM [ARGS...]\n");
        return 2;
    }
    FreeConsole();
    if (!AllocConsole()) {
        write(report,
              "console_parent: no console (error " + std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    std::wstring command;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command += L' ';
        command += L'"' + std::wstring(argv[i]) + L'"';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Windows gives a window-subsystem program started from a console neither that console nor
    // standard handles; Wine hands its console to every child not detached from it.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &process)) {
        write(report,
              "console_parent: cannot start it (error " + std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    CloseHandle(process.hThread);
    // A deadline, not a sleep: the verb's end is awaited.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        write(report, "console_parent: it did not end within 60 s\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    write(report, to_utf8(console_text()) + "exit status: " + std::to_string(status) + "\n");
    return 0;
}
