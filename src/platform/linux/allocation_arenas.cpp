/*
 * Limits glibc's malloc to one arena, which the threads then share.
 */
#include "platform/allocation_arenas.h"

#include <malloc.h>

namespace zuxa::platform {

void share_one_allocation_arena() {
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace zuxa::platform
