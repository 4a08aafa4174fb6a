// A Windows text window for the end-to-end run of zuxa.exe: a multi-line EDIT control titled
// "ZuxaTarget" that writes its whole text, UTF-8, to the file named by its argument after every
// change (written beside, then moved over, so that a reader never sees half a text), and appends
// to FILE.events one line each time Windows gives or takes its activation or keyboard focus
// ("activated", "deactivated", "focus", "lost focus", and a moment after a deactivation
// "foreground now for CLASS 'TITLE'"): Windows' own view, which the X server's focus does not
// show.
//   typing_target FILE
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "text/utf8.h"

namespace {

const int EDIT_ID = 1;
const UINT_PTR FOREGROUND_TIMER = 1;
std::wstring g_file;
HWND g_edit = nullptr;

void save_text() {
    const int length = GetWindowTextLengthW(g_edit);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(g_edit, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    const std::string utf8 = zuxa::text::utf16_to_utf8(
        std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size()));
    const std::wstring temporary = g_file + L".new";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const bool ok = utf8.empty() || (WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()),
                                               &written, nullptr) &&
                                     written == utf8.size());
    CloseHandle(file);
    if (ok) MoveFileExW(temporary.c_str(), g_file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void note(const std::string& event) {
    HANDLE file = CreateFileW((g_file + L".events").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = event + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// A window by class and title: " for CLASS 'TITLE'", or "" for none.
std::string window_text(HWND window) {
    if (!window) return "";
    wchar_t name[256] = L"";
    wchar_t title[256] = L"";
    GetClassNameW(window, name, 256);
    GetWindowTextW(window, title, 256);
    const auto utf8 = [](const wchar_t* text) {
        return zuxa::text::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
    };
    return " for " + utf8(name) + " '" + utf8(title) + "'";
}

LRESULT CALLBACK edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                           DWORD_PTR) {
    if (message == WM_SETFOCUS) note("focus");
    if (message == WM_KILLFOCUS) note("lost focus");
    return DefSubclassProc(edit, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            g_edit = CreateWindowExW(
                0, L"EDIT", L"",
                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                0, 0, 500, 300, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(EDIT_ID)),
                GetModuleHandleW(nullptr), nullptr);
            if (!g_edit) return -1;
            SetWindowSubclass(g_edit, edit_proc, 1, 0);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE) {
                // The message seldom names the other window (another thread's): it is asked
                // for once it is in front.
                SetTimer(window, FOREGROUND_TIMER, 100, nullptr);
                note("deactivated");
            } else {
                note("activated");
            }
            return DefWindowProcW(window, message, wparam, lparam);
        case WM_SIZE:
            MoveWindow(g_edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
            return 0;
        case WM_SETFOCUS:
            SetFocus(g_edit);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wparam) == EDIT_ID && HIWORD(wparam) == EN_CHANGE) save_text();
            return 0;
        case WM_TIMER:
            KillTimer(window, FOREGROUND_TIMER);
            note("foreground now" + window_text(GetForegroundWindow()));
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 64;
    g_file = argv[1];
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));  // IDC_IBEAM
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"ZuxaTargetWindow";
    if (!RegisterClassW(&wc)) return 2;
    HWND window =
        CreateWindowExW(0, wc.lpszClassName, L"ZuxaTarget", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700,
                        300, 500, 300, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 2;
    save_text();  // the file exists from the start: empty until something is typed
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
