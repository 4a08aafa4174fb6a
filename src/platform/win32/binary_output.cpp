#include "platform/binary_output.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace zuxa::platform {

void set_stdout_binary() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace zuxa::platform
