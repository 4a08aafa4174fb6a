// A Windows text window for the end-to-end run of zuxa.exe: a multi-line EDIT control titled
// "ZuxaTarget" that writes its whole text, UTF-8, to the file named by its argument after every
// change (written beside, then moved over, so that a reader never sees half a text).
//   typing_target FILE
#include <windows.h>

#include <string>

#include "text/utf8.h"

namespace {

const int EDIT_ID = 1;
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

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            g_edit = CreateWindowExW(
                0, L"EDIT", L"",
                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                0, 0, 500, 300, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(EDIT_ID)),
                GetModuleHandleW(nullptr), nullptr);
            return g_edit ? 0 : -1;
        case WM_SIZE:
            MoveWindow(g_edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
            return 0;
        case WM_SETFOCUS:
            SetFocus(g_edit);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wparam) == EDIT_ID && HIWORD(wparam) == EN_CHANGE) save_text();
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
