/*
 * Converts through localtime_s, whose Windows form takes the result first.
 */
#include <time.h>

#include "shell/local_time.h"

namespace zuxa {

std::tm local_calendar_time(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace zuxa
