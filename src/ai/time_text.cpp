/*
 * Converts between LocalTime and text without any locale-dependent call. Reading goes through
 * parse_head, which checks the fixed 19-character layout; parse_timestamp then allows a fraction
 * where parse_datetime allows nothing more. Writing goes through parts_of, which splits a time
 * into the calendar fields that snprintf prints.
 */
#include "ai/time_text.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace zuxa::time_text {
namespace {

using namespace std::chrono;

constexpr std::array<const char*, 12> MONTHS = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};

struct Parts {
    int year, month, day, hour, minute, second;
};

// Rounds down instead of towards zero, so times before 1970 fall on the right day: one hour before
// the epoch is day -1 with 23 hours left, hence 1969-12-31 23:00.
Parts parts_of(LocalTime t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<seconds>(t - day)};
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()),
            static_cast<int>(hms.seconds().count())};
}

// Accepts ASCII digits only, so signs and spaces fail. On failure `out` keeps its old value.
// Callers ask for at most six digits, which an int holds.
bool digits(const std::string& s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Parses the 19-character head "YYYY-MM-DD HH:MM:SS"; false when it is not that.
bool parse_head(const std::string& s, LocalTime& out) {
    // The length test must come first: it guarantees that the fixed positions read after it exist.
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':') {
        return false;
    }
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) ||
        !digits(s, 11, 2, h) || !digits(s, 14, 2, mi) || !digits(s, 17, 2, se)) {
        return false;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // ok() refuses days the month lacks, such as 02-30. The lower bounds need no test because
    // digits() cannot yield a negative number. A leap second, :60, is refused.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return false;
    out = LocalTime{local_days{ymd}} + hours(h) + minutes(mi) + seconds(se);
    return true;
}

[[noreturn]] void mismatch(const std::string& text, const char* format) {
    throw std::invalid_argument("time data '" + text + "' does not match format '" + format + "'");
}

}  // namespace

// Checks no ranges: an hour of 24 simply carries into the next day's midnight.
LocalTime make_local(int y, int mo, int d, int h, int mi, int s, int us) {
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    return LocalTime{local_days{ymd}} + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

LocalTime parse_timestamp(const std::string& text) {
    LocalTime t;
    if (parse_head(text, t)) {
        if (text.size() == 19) return t;
        // Cannot wrap below zero: parse_head guarantees at least 19 characters and exactly 19 has
        // already returned.
        const std::size_t n = text.size() - 20;
        int fraction = 0;
        if (text[19] == '.' && n >= 1 && n <= 6 && digits(text, 20, n, fraction)) {
            // Scales the fraction to microseconds by its number of digits: ".5" reads as 5 and
            // becomes 500000, ".123" becomes 123000.
            for (std::size_t i = n; i < 6; ++i) fraction *= 10;
            return t + microseconds(fraction);
        }
    }
    mismatch(text, "%Y-%m-%d %H:%M:%S");
}

LocalTime parse_datetime(const std::string& text) {
    LocalTime t;
    if (text.size() == 19 && parse_head(text, t)) return t;
    mismatch(text, "%Y-%m-%d %H:%M:%S");
}

std::string format_datetime(LocalTime t) {
    const Parts p = parts_of(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return buf;
}

std::string format_hhmm(LocalTime t) {
    const Parts p = parts_of(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", p.hour, p.minute);
    return buf;
}

std::string format_12h(int hour, int minute) {
    // Hours 0 and 12 both show as 12; 13 shows as 01.
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d %s", h12, minute, hour < 12 ? "AM" : "PM");
    return buf;
}

std::string format_12h(LocalTime t) {
    const Parts p = parts_of(t);
    return format_12h(p.hour, p.minute);
}

std::string format_display(LocalTime t) {
    const Parts p = parts_of(t);
    char buf[64];
    // 14:07 on 5 March 2024 gives "02:07 PM on March 05, 2024".
    std::snprintf(buf, sizeof buf, "%s on %s %02d, %d", format_12h(p.hour, p.minute).c_str(),
                  MONTHS[static_cast<std::size_t>(p.month - 1)], p.day, p.year);
    return buf;
}

int hour_of(LocalTime t) {
    return parts_of(t).hour;
}
int minute_of(LocalTime t) {
    return parts_of(t).minute;
}
LocalTime day_start(LocalTime t) {
    return LocalTime{floor<days>(t)};
}

}  // namespace zuxa::time_text
