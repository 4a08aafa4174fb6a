/*
 * Tests standard output through its descriptor flags; binary mode needs no switch.
 */
#include "platform/binary_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace zuxa::platform {

void set_stdout_binary() {}

bool standard_output_is_open() {
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

}  // namespace zuxa::platform
