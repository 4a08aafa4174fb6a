#pragma once

#include <chrono>
#include <functional>

namespace zuxa::test {

// How long a wait gives its condition unless the test says otherwise: long enough for a loaded
// machine, since a wait that passes returns at once.
inline constexpr std::chrono::milliseconds WAIT_LIMIT = std::chrono::seconds(30);
// The pause between two polls unless the test says otherwise.
inline constexpr std::chrono::milliseconds WAIT_POLL = std::chrono::milliseconds(5);

// Polls `condition` until it holds or `limit` has passed, pausing `poll` between polls; returns
// its last answer.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = WAIT_LIMIT,
                std::chrono::milliseconds poll = WAIT_POLL);

// The same, running `between` between polls in place of the pause: a pump of this thread's
// events or window messages, for a condition that needs them handled.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                const std::function<void()>& between);

}  // namespace zuxa::test
