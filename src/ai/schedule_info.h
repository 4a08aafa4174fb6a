#pragma once

#include <string>
#include <vector>

namespace zuxa {

// What the schedule report shows.
struct ScheduleInfo {
    std::string current_time;           // "%Y-%m-%d %H:%M:%S"
    std::string next_run_time;          // "%Y-%m-%d %H:%M:%S"
    std::string next_run_time_display;  // "%I:%M %p on %B %d, %Y"
    double hours_until_next = 0;
    double minutes_until_next = 0;
    std::vector<std::string> all_scheduled_times;  // "%I:%M %p"
};

}  // namespace zuxa
