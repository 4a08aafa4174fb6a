#pragma once

namespace zuxa::platform {

// Has every thread allocate from one shared arena of the C library's allocator. The window's
// process has some fifteen threads that mostly wait; each one that ever allocated would keep an
// arena of its own (measured here: about 3 MB of the start's peak memory). Call it before the
// threads start; where the allocator has no such arenas it does nothing.
void share_one_allocation_arena();

}  // namespace zuxa::platform
