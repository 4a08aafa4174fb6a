#include "platform/binary_output.h"

namespace zuxa::platform {

void set_stdout_binary() {}

}  // namespace zuxa::platform
