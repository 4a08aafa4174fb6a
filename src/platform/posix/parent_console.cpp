#include "platform/parent_console.h"

namespace zuxa::platform {

// A terminal program keeps the standard streams it was started with.
void use_parent_console() {}

}  // namespace zuxa::platform
