/*
 * Gives the Win32 tests a text window that records its input, message pumping, child processes and
 * a way to run host programs such as xdotool. The edit control's procedure is replaced by one that
 * notes wheel, key and character messages in a map shared by window handle, then passes them on to
 * the original. Nothing is recorded unless the test thread pumps its messages, so waiting goes
 * through pump_until rather than a plain sleep. EditWindow's accessors read the same map, whose
 * entry lives from the constructor to the destructor.
 */
#include "win32_test_support.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/executable_path.h"
#include "text/utf8.h"

namespace zuxa::test {

namespace {

struct Received {
    std::vector<int> wheel_deltas;
    std::vector<Stroke> keys;
    std::vector<Stroke> chars;
    // The control's original procedure, which still does the editing; it must be set before any
    // message reaches edit_proc.
    WNDPROC edit_proc = nullptr;
};
std::map<HWND, Received> g_received;  // by EDIT control; touched on the test thread only

// The modifiers as this thread's input state had them when the message was posted.
Stroke stroke(WPARAM code) {
    // The high bit says that the key is down; the low bit is merely the toggle state.
    const auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
    return {static_cast<int>(code), down(VK_CONTROL), down(VK_MENU), down(VK_SHIFT)};
}

LRESULT CALLBACK edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
    Received& received = g_received[edit];
    if (message == WM_MOUSEWHEEL) {
        received.wheel_deltas.push_back(GET_WHEEL_DELTA_WPARAM(wparam));
    } else if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        // Keys pressed with Alt held arrive as the SYS variants, so both kinds are recorded.
        received.keys.push_back(stroke(wparam));
    } else if (message == WM_CHAR || message == WM_SYSCHAR) {
        received.chars.push_back(stroke(wparam));
    }
    return CallWindowProcW(received.edit_proc, edit, message, wparam, lparam);
}

LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // No window menu on a lone Alt: it would take the keys that follow away from the control.
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_KEYMENU) return 0;
    if (message == WM_SIZE) {
        // Null while the frame has no control yet, as a size message may come before it is
        // created.
        if (HWND edit = GetWindow(window, GW_CHILD)) {
            MoveWindow(edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Quotes one argument for a command line. Plain words stay as they are, an empty one becomes "" so
// that it does not vanish, and say "hi" becomes "say \"hi\"".
std::wstring quote(const std::string& arg) {
    std::wstring w = widen(arg);
    if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos) return w;
    std::wstring out = L"\"";
    for (wchar_t c : w) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

}  // namespace

std::wstring widen(const std::string& utf8) {
    // wchar_t is 16 bits on Windows, so UTF-16 units carry over one by one and an emoji stays a
    // pair of two.
    const std::u16string u16 = text::utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(const std::wstring& wide) {
    return text::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

void pump_messages(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    // The test comes last, so a duration of zero still empties the queue once.
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    pump_messages(std::chrono::milliseconds(0));  // what is waiting already may be the answer
    return wait_until(condition, limit, [] { pump_messages(std::chrono::milliseconds(0)); });
}

// Taken from the running program, not the working directory, so the helper is found wherever the
// tests are started.
std::filesystem::path program_folder() {
    return platform::current_executable_path().parent_path();
}

std::wstring helper_program() {
    return (program_folder() / "win32_helper.exe").wstring();
}

EditWindow::EditWindow(const std::wstring& title) {
    // A window class can be registered once per process under its name, so later windows reuse the
    // first registration.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = frame_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZuxaTestFrame";
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    // Created hidden and shown only after the control's procedure is replaced, so no input slips
    // past the record.
    window_ = CreateWindowExW(0, L"ZuxaTestFrame", title.c_str(), WS_OVERLAPPEDWINDOW, 200, 200,
                              640, 400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    edit_ = CreateWindowExW(
        0, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL, 0, 0,
        640, 400, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Zero lifts the limit on typed text to the control's maximum.
    SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);
    // SetWindowLongPtrW returns the procedure it replaces; it is stored before this thread handles
    // another queued message.
    g_received[edit_].edit_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc)));
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    focus();
}

EditWindow::~EditWindow() {
    // Before the erase: destroying the frame destroys the control too, and its last messages still
    // need the saved procedure. Erased first, the entry would come back with a null one.
    DestroyWindow(window_);
    g_received.erase(edit_);
    pump_messages(std::chrono::milliseconds(0));
}

bool EditWindow::focus() const {
    // The X side's focus as well: keys pressed there (XTest) go to the X focus window.
    wchar_t title[256];
    GetWindowTextW(window_, title, 256);
    // Found by title, so no other open window should share it. The exit status is not looked at;
    // the check below decides.
    run_host_program(
        {"/usr/bin/xdotool", "search", "--name", narrow(title), "windowactivate", "--sync"});
    return pump_until([&] {
        // Asked again on every pass, since Windows may refuse or delay a change of foreground
        // window.
        if (GetForegroundWindow() != window_) SetForegroundWindow(window_);
        if (GetFocus() != edit_) SetFocus(edit_);
        return GetForegroundWindow() == window_ && GetFocus() == edit_;
    });
}

std::string EditWindow::text() const {
    const int length = GetWindowTextLengthW(edit_);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(edit_, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return narrow(text);
}

// Waits for the length, not the content, so wrong text returns at once and the test can show it.
// Lengths are UTF-16 units: "a😀" counts 3.
std::string EditWindow::wait_for_text(const std::string& expected) const {
    const size_t want = widen(expected).size();
    pump_until([&] { return static_cast<size_t>(GetWindowTextLengthW(edit_)) >= want; });
    pump_messages(std::chrono::milliseconds(20));  // anything extra would show now
    return text();
}

// Refers to the live record: it grows as messages are pumped and must not be used after the window
// is gone.
const std::vector<int>& EditWindow::wheel_deltas() const {
    return g_received[edit_].wheel_deltas;
}

std::vector<int> EditWindow::key_downs() const {
    std::vector<int> keys;
    for (const Stroke& key : g_received[edit_].keys) keys.push_back(key.code);
    return keys;
}

const std::vector<Stroke>& EditWindow::key_strokes() const {
    return g_received[edit_].keys;
}

const std::vector<Stroke>& EditWindow::char_strokes() const {
    return g_received[edit_].chars;
}

ChildProcess::ChildProcess(const std::wstring& command_line) {
    // CreateProcessW may write into its command line, so it gets a copy.
    std::wstring line = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info_)) {
        throw std::runtime_error("could not start " + narrow(command_line));
    }
}

ChildProcess::~ChildProcess() {
    // Ended by force and waited for, up to five seconds, so that its windows and hotkeys do not
    // reach into the next test.
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 5000);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

std::optional<DWORD> ChildProcess::exit_code() const {
    DWORD code = 0;
    // STILL_ACTIVE is the number 259, so a child that ends with that code would read as still
    // running.
    if (!GetExitCodeProcess(info_.hProcess, &code) || code == STILL_ACTIVE) return std::nullopt;
    return code;
}

// Returns the program's exit code, or -1 if it could not be started. After 30 seconds the wait
// gives up without ending it, and the code is then STILL_ACTIVE, which is not 0 either.
int run_host_program(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv) line += (line.empty() ? L"" : L" ") + quote(arg);
    // Standard error goes nowhere: xdotool reports windows that vanish while it searches.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Opened as inheritable, since the child can use these standard handles only if it inherits
    // them.
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    startup.hStdError = null;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    CloseHandle(null);
    if (!created) return -1;
    WaitForSingleObject(info.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

bool process_alive(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    // A process handle is signalled once the process ends, so a zero wait that times out means it
    // runs. Opening it proves nothing: an ended process can still be opened while someone holds a
    // handle to it.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

}  // namespace zuxa::test
