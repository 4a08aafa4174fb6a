// The allocator's arenas, counted by the C library itself (malloc_info lists one heap each).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/allocation_arenas.h"

namespace zuxa::platform {
namespace {

int arenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    int count = 0;
    for (auto at = info.find("<heap nr="); at != std::string::npos;
         at = info.find("<heap nr=", at + 1))
        ++count;
    return count;
}

// Threads that allocate at the same moment, as the start's workers do: they share one arena.
TEST(AllocationArenas, ThreadsThatAllocateShareOneArena) {
    share_one_allocation_arena();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] {
            std::vector<std::string> kept;
            for (int j = 0; j < 2000; ++j) kept.emplace_back(100, 'x');
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(arenas(), 1);
}

}  // namespace
}  // namespace zuxa::platform
