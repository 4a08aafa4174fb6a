#pragma once

#include <string>

#include "ai/clock.h"

// Conversions between local date-times and the time texts the store and the reports use. The
// month names and AM/PM are fixed English, whatever the process locale.
namespace zuxa::time_text {

LocalTime make_local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                     int microsecond = 0);

// "YYYY-MM-DD HH:MM:SS" optionally followed by "." and one to six digits; throws
// std::invalid_argument for any other text.
LocalTime parse_timestamp(const std::string& text);
// Exactly "YYYY-MM-DD HH:MM:SS"; throws std::invalid_argument otherwise.
LocalTime parse_datetime(const std::string& text);

std::string format_datetime(LocalTime t);      // "%Y-%m-%d %H:%M:%S"
std::string format_hhmm(LocalTime t);          // "%H:%M"
std::string format_12h(int hour, int minute);  // "%I:%M %p"
std::string format_12h(LocalTime t);
std::string format_display(LocalTime t);  // "%I:%M %p on %B %d, %Y"

int hour_of(LocalTime t);
int minute_of(LocalTime t);
LocalTime day_start(LocalTime t);

}  // namespace zuxa::time_text
