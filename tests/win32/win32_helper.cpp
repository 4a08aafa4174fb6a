// What the Win32 tests start as another process:
//   window TITLE          a visible top-level window, until the process is ended
//   hold-hotkey MOD VK    holds a hotkey (RegisterHotKey), then waits with a hidden window
//   echo                  copies standard input to standard output
//   exit CODE             prints "out" and ends with CODE
//   sleep MS              waits MS milliseconds
//   spawn-sleeper FILE    starts `sleep 60000` with inherited handles, writes its process id to
//                         FILE, then waits as well
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

int show_window(const wchar_t* title, bool visible = true) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZuxaHelperWindow";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, title,
                                  WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 400, 300, 200,
                                  120, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 2;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

std::wstring self_path() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 64;
    const std::wstring mode = argv[1];
    if (mode == L"window" && argc == 3) return show_window(argv[2]);
    if (mode == L"hold-hotkey" && argc == 4) {
        if (!RegisterHotKey(nullptr, 1, static_cast<UINT>(_wtoi(argv[2])),
                            static_cast<UINT>(_wtoi(argv[3])))) {
            return 3;
        }
        return show_window(L"zuxa hotkey holder", false);  // found by title, never focused
    }
    if (mode == L"echo") {
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        char buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, got, stdout);
        return 0;
    }
    if (mode == L"exit" && argc == 3) {
        fputs("out\n", stdout);
        return _wtoi(argv[2]);
    }
    if (mode == L"sleep" && argc == 3) {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        return 0;
    }
    if (mode == L"spawn-sleeper" && argc == 3) {
        std::wstring command = L"\"" + self_path() + L"\" sleep 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &info)) {
            return 4;
        }
        FILE* file = _wfopen(argv[2], L"w");
        if (!file) return 5;
        fprintf(file, "%lu", info.dwProcessId);
        fclose(file);
        fputs("started\n", stdout);
        fflush(stdout);
        Sleep(60000);
        return 0;
    }
    return 64;
}
