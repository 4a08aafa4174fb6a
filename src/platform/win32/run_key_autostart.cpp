/*
 * Switches starting at login on and off through one value under the current user's Run key.
 * Enabling builds a quoted command line and writes it over any earlier one; disabling deletes the
 * value. Both report through the returned string: empty means success, anything else is the
 * message for the user. No state is kept here, so the registry alone decides what enabled()
 * answers.
 */
#include "platform/win32/run_key_autostart.h"

#include <windows.h>

namespace zuxa::platform {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// enable, disable and enabled must share this name; location() spells out both key and name again
// and has to be changed along with them.
constexpr wchar_t VALUE_NAME[] = L"Zuxa";

// Quoted so that CommandLineToArgvW and the C runtime read it back unchanged: backslashes that
// precede a quote (or the closing quote) are doubled, a quote is escaped.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// Takes the status as an argument because registry functions return their error instead of setting
// the last error.
std::string error_text(LSTATUS status) {
    wchar_t* message = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = "error " + std::to_string(status);
    if (message) {
        // With length -1 the size includes the terminating null, so 1 means an empty text and the
        // numeric "error N" is kept.
        const int size = WideCharToMultiByte(CP_UTF8, 0, message, -1, nullptr, 0, nullptr, nullptr);
        if (size > 1) {
            std::string utf8(static_cast<std::size_t>(size - 1), '\0');
            WideCharToMultiByte(CP_UTF8, 0, message, -1, utf8.data(), size, nullptr, nullptr);
            while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
            text = utf8;
        }
        LocalFree(message);
    }
    return text;
}

}  // namespace

std::wstring RunKeyAutostart::command_line(const std::filesystem::path& executable,
                                           const std::filesystem::path& working_dir) {
    // With no folder the option is left out altogether, rather than passed with an empty argument.
    if (working_dir.empty()) return quoted(executable.wstring());
    return quoted(executable.wstring()) + L" --working-directory " + quoted(working_dir.wstring());
}

std::string RunKeyAutostart::enable(const std::filesystem::path& executable,
                                    const std::filesystem::path& working_dir) {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, asking only for the right to set
    // values.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return "cannot open the Run key: " + error_text(status);
    const std::wstring value = command_line(executable, working_dir);
    // The size is in bytes and counts the terminating null: a command line of 10 characters is
    // stored as 22 bytes.
    status =
        RegSetValueExW(key, VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return "cannot write the Run key: " + error_text(status);
    return {};
}

std::string RunKeyAutostart::disable() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
    // No key means no value, so there is nothing to disable and that counts as success; the same
    // holds for a missing value below.
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return "cannot open the Run key: " + error_text(status);
    status = RegDeleteValueW(key, VALUE_NAME);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return "cannot remove the Run key's value: " + error_text(status);
    return {};
}

// Only checks that a string value is there; it does not compare the stored command line with the
// current program.
bool RunKeyAutostart::enabled() const {
    return RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

std::string RunKeyAutostart::location() const {
    return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, value Zuxa";
}

}  // namespace zuxa::platform
