#include "platform/start_failure_notice.h"

#include <windows.h>

#include "platform/win32/standard_handle.h"

namespace zuxa::platform {
namespace {

std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

}  // namespace

void show_start_failure(const std::string& message) {
    // Standard error handed over (a console, a pipe, a file) has the message already.
    if (standard_handle_handed(STD_ERROR_HANDLE)) return;
    MessageBoxW(nullptr, to_wide(message).c_str(), L"Zuxa", MB_OK | MB_ICONERROR);
}

}  // namespace zuxa::platform
