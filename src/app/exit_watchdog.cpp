/*
 * Waits on a second thread for the destructor to report the end of shutdown, and ends the process
 * if the deadline fixed in arm passes first.
 */
#include "app/exit_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/file_logger.h"

namespace zuxa {

ExitWatchdog::~ExitWatchdog() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    // Joined after the lock's scope has closed, since the thread must retake the mutex to leave
    // its wait.
    if (thread_.joinable()) thread_.join();
}

void ExitWatchdog::arm(std::chrono::milliseconds limit) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, deadline = std::chrono::steady_clock::now() + limit] {
        std::unique_lock lock(mutex_);
        if (done_changed_.wait_until(lock, deadline, [this] { return done_; })) return;
        // The lock stays held: the destructor cannot finish, so the log is still there.
        log("Shutdown took too long; ending the process", "WARNING");
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        // Skips destructors and exit handlers, hence the explicit flushes before it.
        std::_Exit(0);
    });
}

}  // namespace zuxa
