#include "platform/allocation_arenas.h"

namespace zuxa::platform {

// The system allocator has no per-thread arenas to share.
void share_one_allocation_arena() {}

}  // namespace zuxa::platform
