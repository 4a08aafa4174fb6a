#include "platform/backend_log.h"

#include <iostream>
#include <mutex>

namespace zuxa::platform {

namespace {
std::mutex g_mutex;
BackendLog g_log;
}  // namespace

void set_backend_log(BackendLog log) {
    std::lock_guard lock(g_mutex);
    g_log = std::move(log);
}

void log_backend(const std::string& line) {
    // Copied out, so that a log that sets up a facility of its own cannot deadlock here.
    BackendLog log;
    {
        std::lock_guard lock(g_mutex);
        log = g_log;
    }
    if (log) {
        log(line);
    } else {
        std::clog << line << std::endl;
    }
}

}  // namespace zuxa::platform
