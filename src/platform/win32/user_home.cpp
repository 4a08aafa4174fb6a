/*
 * Asks Windows for the profile folder of the account the process runs under, by way of its access
 * token, and gives nullopt if any step fails.
 */
#include "platform/user_home.h"

#include <userenv.h>
#include <windows.h>

#include <vector>

namespace zuxa::platform {

std::optional<std::filesystem::path> account_home_folder() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    DWORD length = 0;
    // This call only fetches the needed length, terminating null included; its failure is
    // expected.
    GetUserProfileDirectoryW(token, nullptr, &length);
    std::vector<wchar_t> buffer(length > 0 ? length : 1);
    const BOOL ok = length > 0 && GetUserProfileDirectoryW(token, buffer.data(), &length);
    CloseHandle(token);
    if (!ok || buffer[0] == L'\0') return std::nullopt;
    return std::filesystem::path(std::wstring(buffer.data()));
}

}  // namespace zuxa::platform
