/*
 * Finds the path of the running program, or an empty path on failure.
 */
#include "platform/executable_path.h"

#include <windows.h>

#include <vector>

namespace zuxa::platform {

std::filesystem::path current_executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A length equal to the buffer's size means the path was cut off. The size doubles from
        // 260, and the search gives up after 33280.
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace zuxa::platform
