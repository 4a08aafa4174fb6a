/*
 * Polls a condition against a steady-clock deadline; the sleeping overload is the general one with
 * a sleep as its pause.
 */
#include "support/wait_until.h"

#include <thread>

namespace zuxa::test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll) {
    return wait_until(condition, limit, [poll] { std::this_thread::sleep_for(poll); });
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Asked once more, since the condition may have come true since the last poll. Even a zero
        // limit therefore checks it.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        between();
    }
    return true;
}

}  // namespace zuxa::test
