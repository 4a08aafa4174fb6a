/*
 * Checks the conversions between local times and their text forms in both directions. Parsing is
 * tested with stored timestamps, with and without a fraction, and with near misses that must
 * throw; formatting is tested against exact strings under the user's locale.
 */
#include "ai/time_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zuxa {
namespace {

namespace tt = time_text;
using std::chrono::microseconds;

TEST(TimeText, ParsesStoredTimestampForms) {
    struct Case {
        const char* text;
        LocalTime expected;
    };
    // The fraction is read as decimal digits after the point, so ".5" is 500000 microseconds and
    // not 5.
    const Case cases[] = {
        {"2026-05-10 14:05:09", tt::make_local(2026, 5, 10, 14, 5, 9)},
        {"2026-05-10 14:05:09.123456", tt::make_local(2026, 5, 10, 14, 5, 9, 123456)},
        {"2026-05-10 14:05:09.5", tt::make_local(2026, 5, 10, 14, 5, 9, 500000)},
        {"2024-02-29 00:00:00", tt::make_local(2024, 2, 29)},
    };
    for (const auto& c : cases) EXPECT_EQ(tt::parse_timestamp(c.text), c.expected) << c.text;
}

TEST(TimeText, RejectsOtherTexts) {
    // The near misses include a bare point, a seventh fraction digit, a trailing space, and days
    // or hours that do not exist, such as February 30 and 24:00.
    for (const char* bad :
         {"", "2026-05-10", "2026-05-10 14:05", "2026-05-10T14:05:09", "2026-05-10 14:05:09.",
          "2026-05-10 14:05:09.1234567", "2026-05-10 14:05:09 ", "2026-13-10 14:05:09",
          "2026-02-30 10:00:00", "2026-05-10 24:00:00", "x026-05-10 14:05:09"}) {
        EXPECT_THROW(tt::parse_timestamp(bad), std::invalid_argument) << bad;
    }
    // parse_datetime takes no fraction at all, although parse_timestamp accepts this same text.
    EXPECT_THROW(tt::parse_datetime("2026-05-10 14:05:09.000001"), std::invalid_argument);
    try {
        tt::parse_timestamp("yesterday");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "time data 'yesterday' does not match format '%Y-%m-%d %H:%M:%S'");
    }
}

TEST(TimeText, FormatsInFixedEnglish) {
    setlocale(LC_ALL, "");  // the window toolkit sets the user's locale; the texts must not change
    // The 999999 microseconds show that formatting cuts the fraction off: the second stays 07 and
    // is not rounded up to 08.
    const LocalTime t = tt::make_local(2024, 5, 10, 15, 0, 7, 999999);
    EXPECT_EQ(tt::format_datetime(t), "2024-05-10 15:00:07");
    EXPECT_EQ(tt::format_hhmm(t), "15:00");
    EXPECT_EQ(tt::format_display(t), "03:00 PM on May 10, 2024");
    EXPECT_EQ(tt::format_12h(0, 0), "12:00 AM");
    EXPECT_EQ(tt::format_12h(12, 0), "12:00 PM");
    EXPECT_EQ(tt::format_12h(21, 0), "09:00 PM");
    EXPECT_EQ(tt::format_display(tt::make_local(2027, 1, 1)), "12:00 AM on January 01, 2027");
}

}  // namespace
}  // namespace zuxa
