#include "platform/parent_console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/win32/standard_handle.h"

namespace zuxa::platform {
namespace {

// Points the Win32 standard handle and the C stream (and so std::cin, cout and cerr, which go
// through it) at the console device `device`. A stream that never had a descriptor cannot be
// reopened (freopen refuses it); the runtime's documented way for a window program is to copy
// a stream opened on the console's descriptor into it.
void join(const wchar_t* device, DWORD which, FILE* stream, bool input) {
    const HANDLE handle =
        CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    SetStdHandle(which, handle);
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                           _O_TEXT | (input ? _O_RDONLY : _O_WRONLY));
    if (descriptor < 0) return;
    FILE* opened = _fdopen(descriptor, input ? "r" : "w");
    if (opened == nullptr) return;
    *stream = *opened;
}

}  // namespace

void use_parent_console() {
    const bool input = standard_handle_handed(STD_INPUT_HANDLE);
    const bool output = standard_handle_handed(STD_OUTPUT_HANDLE);
    const bool error = standard_handle_handed(STD_ERROR_HANDLE);
    if (input && output && error) return;
    // Started from Explorer, the Start menu or the Run key: no parent console, nothing to join.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!input) join(L"CONIN$", STD_INPUT_HANDLE, stdin, true);
    if (!output) join(L"CONOUT$", STD_OUTPUT_HANDLE, stdout, false);
    if (!error) {
        join(L"CONOUT$", STD_ERROR_HANDLE, stderr, false);
        std::setvbuf(stderr, nullptr, _IONBF, 0);  // unbuffered, as the runtime starts it
    }
}

}  // namespace zuxa::platform
