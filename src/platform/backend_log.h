#pragma once

// Which path serves a desktop facility, and why the ones before it were refused: said when the
// facility is set up. The program sends these lines to its log; until then they go to standard
// error.

#include <functional>
#include <string>

namespace zuxa::platform {

using BackendLog = std::function<void(const std::string&)>;

// Null sends the lines to standard error again. Thread-safe.
void set_backend_log(BackendLog log);
void log_backend(const std::string& line);

}  // namespace zuxa::platform
