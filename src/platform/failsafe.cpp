/*
 * Keeps the process-wide fail-safe switch in one atomic, so threads may set and read it without a
 * mutex.
 */
#include <atomic>

#include "platform/input_synthesizer.h"

namespace zuxa::platform {

namespace {
std::atomic<bool> g_failsafe_enabled{false};
}

void set_failsafe_enabled(bool enabled) {
    g_failsafe_enabled.store(enabled);
}
bool failsafe_enabled() {
    return g_failsafe_enabled.load();
}

}  // namespace zuxa::platform
