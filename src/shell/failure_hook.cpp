/*
 * Puts a terminate handler in front of the current one: it logs the failure in flight, then passes
 * control on.
 */
#include "shell/failure_hook.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "shell/file_logger.h"

namespace zuxa {

namespace {

std::terminate_handler g_previous = nullptr;
// Only the first entry logs; a later one, from any thread, goes straight to the earlier handler.
std::atomic<bool> g_in_handler{false};

[[noreturn]] void on_terminate() noexcept {
    // A failure inside the handler itself must not loop back into it.
    if (!g_in_handler.exchange(true)) {
        try {
            if (const std::exception_ptr error = std::current_exception()) {
                log("UNHANDLED EXCEPTION:\n" + failure_report(error), "ERROR");
            }
        } catch (...) {
        }
    }
    if (g_previous != nullptr) g_previous();
    // Reached without an earlier handler or if it returned, as this function must not return.
    std::abort();
}

}  // namespace

void install_failure_hook() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous = std::set_terminate(&on_terminate); });
}

}  // namespace zuxa
