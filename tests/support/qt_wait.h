#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include "support/wait_until.h"

namespace zuxa::test {

// wait_until for a condition that needs this thread's Qt events handled meanwhile: widgets,
// timers and queued signals of the test's own thread.
inline bool wait_until_events(const std::function<bool()>& condition,
                              std::chrono::milliseconds limit = WAIT_LIMIT) {
    return wait_until(condition, limit,
                      [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

}  // namespace zuxa::test
