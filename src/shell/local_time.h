#pragma once

#include <ctime>

namespace zuxa {

// The local calendar time of `t`, thread-safe on every system (localtime_r is POSIX only).
std::tm local_calendar_time(std::time_t t);

}  // namespace zuxa
