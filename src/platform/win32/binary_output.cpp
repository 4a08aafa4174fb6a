#include "platform/binary_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace zuxa::platform {

void set_stdout_binary() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool standard_output_is_open() {
    // The C runtime gives standard output no descriptor when the process got no handle for it.
    if (_fileno(stdout) < 0) return false;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE;
}

}  // namespace zuxa::platform
