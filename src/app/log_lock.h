#pragma once

#include <mutex>
#include <string>

namespace zuxa {

// The one lock that serialises every write to the log file (file sink, direct append, tee).
std::mutex& log_file_lock();
// Local time as "%Y-%m-%d %H:%M:%S".
std::string current_time_text();

}  // namespace zuxa
