#pragma once

#include <windows.h>

namespace zuxa::platform {

// Whether the process was handed the standard handle `which` (STD_OUTPUT_HANDLE, ...): a
// window-subsystem program started without redirection gets no handle at all (null), or one
// that means nothing in this process.
inline bool standard_handle_handed(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace zuxa::platform
