// Process and window information through the Win32 window functions and the Toolhelp list.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <set>

#include "platform/os_processes.h"
#include "text/utf8.h"

namespace zuxa::platform {

namespace {

// Reads up to the terminating null. The cast relies on wchar_t being 16 bits wide on Windows, so
// the text is UTF-16 as it stands.
std::string narrow(const wchar_t* text) {
    return text::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
}

// Gives the file name without its folder, so "C:\Tools\app.exe" becomes "app.exe". The limited
// query right is enough for both the path and the exit code.
std::optional<std::string> image_name(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;  // ended or access denied
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
    // A process that has ended can still be opened while someone holds a handle to it, so the exit
    // code decides whether it counts as running.
    DWORD exit_code = 0;
    const bool alive = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
    CloseHandle(process);
    if (!ok || !alive) return std::nullopt;
    std::string full = narrow(path);
    const auto slash = full.find_last_of("\\/");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

// param carries the address of the caller's set. Returning FALSE would stop the enumeration and
// make EnumWindows report failure.
BOOL CALLBACK collect_window(HWND window, LPARAM param) {
    if (IsWindowVisible(window)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != 0) reinterpret_cast<std::set<DWORD>*>(param)->insert(pid);
    }
    return TRUE;
}

}  // namespace

std::string current_os_type() {
    return "windows";
}

bool process_information_available() {
    return true;
}

std::optional<std::string> process_name(long pid) {
    return image_name(static_cast<DWORD>(pid));
}

std::optional<std::vector<std::string>> list_process_names() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::vector<std::string>{};
    std::vector<std::string> names;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.szExeFile[0] != L'\0') names.push_back(narrow(entry.szExeFile));
    }
    CloseHandle(snapshot);
    return names;
}

std::optional<std::vector<std::string>> visible_window_process_names() {
    // A set, so a process with several windows is named once. Two processes of the same program
    // still give the name twice.
    std::set<DWORD> pids;
    if (!EnumWindows(collect_window, reinterpret_cast<LPARAM>(&pids))) return std::nullopt;
    std::vector<std::string> names;
    for (DWORD pid : pids) {
        // A process that ended since the enumeration, or that refuses access, is left out.
        if (auto name = image_name(pid)) names.push_back(*name);
    }
    return names;
}

}  // namespace zuxa::platform
