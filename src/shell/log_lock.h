#pragma once

#include <ctime>
#include <mutex>
#include <string>

namespace zuxa {

// The one lock that serialises every write to the log file (file sink, direct append, tee).
std::mutex& log_file_lock();
// Local time as "%Y-%m-%d %H:%M:%S".
std::string current_time_text();
// Broken-down local time of `t`; safe to call from any thread (std::localtime shares one buffer).
std::tm local_tm(std::time_t t);

}  // namespace zuxa
