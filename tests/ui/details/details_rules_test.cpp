// Table tests of the details window's pure rules: placement, page groups, time and age texts,
// shortening, pill texts and badge widths.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QStringList>

#include "ui/details/badge_width.h"
#include "ui/details/details_placement.h"
#include "ui/details/details_texts.h"
#include "ui/details/page_state.h"
#include "ui/details/page_window.h"

namespace zuxa {
namespace {

// Writes a page group as one line, with the current page in brackets and gaps as dots, so that the
// tables below can hold plain text such as "1 ... 3 4 [5]".
std::string describe(const std::vector<PageSlot>& group) {
    QStringList parts;
    for (const PageSlot& slot : group) {
        // The gap is tested first, so the page number of an ellipsis slot is never read.
        if (slot.ellipsis)
            parts << QStringLiteral("...");
        else if (slot.current)
            parts << QStringLiteral("[%1]").arg(slot.page);
        else
            parts << QString::number(slot.page);
    }
    return parts.join(QLatin1Char(' ')).toStdString();
}

TEST(DetailsPlacement, WindowFollowsTheFourRules) {
    struct Case {
        QRect main;
        QSize screen;
        QPoint expected;
    };
    // The numbers follow from a 20 pixel gap and a 550 pixel wide window: 0 + 400 + 20 = 420 on
    // the right, 1500 - 20 - 550 = 930 on the left, (1024 - 550) / 2 = 237 in the centre. A top of
    // 0 stays 0, but one above the screen moves to 20. On the 300 pixel high screen the top margin
    // of 20 wins over keeping the bottom in view.
    const Case cases[] = {
        {{0, 0, 400, 650}, {1920, 1080}, {420, 0}},      // right of the main window
        {{1500, 0, 400, 650}, {1920, 1080}, {930, 0}},   // left of it
        {{300, 0, 400, 650}, {1024, 768}, {237, 0}},     // neither side fits: centred
        {{0, 800, 400, 650}, {1920, 1080}, {420, 610}},  // bottom would leave the screen
        {{0, -40, 400, 650}, {1920, 1080}, {420, 20}},   // top above the screen
        {{0, 0, 400, 650}, {1920, 300}, {420, 20}},      // screen lower than the window
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compute_details_position(c.main, c.screen), c.expected)
            << c.main.x() << "," << c.main.y();
    }
}

TEST(DetailsPlacement, PickerFollowsItsRules) {
    struct Case {
        QPoint details;
        int width;
        QSize screen;
        QPoint expected;
    };
    // The x values fit a picker 280 wide whose right edge lies 20 inside the window's: 420 + 550 -
    // 20 - 280 = 670. The result is then held 20 away from the screen's sides: -300 + 550 - 300 =
    // -50 becomes 20, and 1600 + 700 - 300 = 2000 becomes 1920 - 300 = 1620.
    const Case cases[] = {
        {{420, 0}, 550, {1920, 1080}, {670, 80}},       // right edge 20 inside, below the tabs
        {{-300, 100}, 550, {1920, 1080}, {20, 180}},    // right edge 250 from the left: x -50 -> 20
        {{1600, 100}, 700, {1920, 1080}, {1620, 180}},  // leaves the screen on the right
        {{420, 700}, 550, {1920, 1080}, {670, 360}},    // too low: above the window
    };
    for (const Case& c : cases) {
        // The 76 sets how far below the window's top the picker opens: 76 + 4 = 80, so a window at
        // y 100 gives 180. In the last row 780 would be too low, and the picker goes to 360, which
        // is 340 above the window's top.
        EXPECT_EQ(compute_date_picker_position(c.details, c.width, 76, c.screen), c.expected)
            << c.details.x() << "," << c.details.y();
    }
    // Never closer to the window's top than 60 pixels.
    EXPECT_EQ(compute_date_picker_position({420, 0}, 550, 30, {1920, 1080}), QPoint(670, 60));
}

// The count is divided by the page size and rounded up: 11 entries at 10 a page need 2 pages,
// while exactly 10 need no empty second one. No entries still make one page, so a current page of
// 1 stays within range.
TEST(DetailsPaging, TotalPagesNeverBelowOne) {
    EXPECT_EQ(PageState::pages_for(0, 10), 1);
    EXPECT_EQ(PageState::pages_for(10, 10), 1);
    EXPECT_EQ(PageState::pages_for(11, 10), 2);
    EXPECT_EQ(PageState::pages_for(95, 10), 10);
    EXPECT_EQ(PageState::pages_for(5, 4), 2);
}

TEST(DetailsPaging, RightAlignedGroups) {
    struct Case {
        int total;
        int current;
        const char* group;
    };
    // A group holds the first and last page and those within two of the current one. At 4 of 10
    // the run 2 to 6 touches page 1, so no dots stand between them; at 5 of 10 the run starts at 3
    // and dots replace page 2, even though it is the only page hidden there.
    const Case cases[] = {
        {2, 1, "[1] 2"},
        {5, 1, "[1] 2 3 ... 5"},
        {5, 5, "1 ... 3 4 [5]"},
        {6, 2, "1 [2] 3 4 ... 6"},
        {7, 4, "1 2 3 [4] 5 6 7"},
        {10, 4, "1 2 3 [4] 5 6 ... 10"},
        {10, 5, "1 ... 3 4 [5] 6 7 ... 10"},
        {10, 8, "1 ... 6 7 [8] 9 10"},
        {4, 1, "[1] 2 3 4"},
    };
    for (const Case& c : cases) {
        // The function takes the current page first, while the table and the failure message put
        // the total first.
        EXPECT_EQ(describe(right_aligned_page_group(c.current, c.total)), c.group)
            << c.total << "/" << c.current;
    }
}

TEST(DetailsPaging, CentredGroupsHoldFivePages) {
    struct Case {
        int total;
        int current;
        const char* group;
    };
    // Near an end the run of five shifts inwards instead of shrinking: page 9 of 10 would be the
    // middle of 7 to 11, so 6 to 10 is shown. The first and last page are added when the run does
    // not reach them. With fewer than five pages all are shown.
    const Case cases[] = {
        {3, 2, "1 [2] 3"},
        {5, 1, "[1] 2 3 4 5"},
        {7, 1, "[1] 2 3 4 5 ... 7"},
        {7, 5, "1 ... 3 4 [5] 6 7"},
        {10, 2, "1 [2] 3 4 5 ... 10"},
        {10, 9, "1 ... 6 7 8 [9] 10"},
        {2, 1, "[1] 2"},
        {10, 5, "1 ... 3 4 [5] 6 7 ... 10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(centred_page_group(c.current, c.total)), c.group)
            << c.total << "/" << c.current;
    }
}

TEST(DetailsTexts, ClockTimeIsLocalTimeOfAUtcStamp) {
    // A fixed offset without daylight saving, so the expected times depend neither on the
    // machine's zone nor on the season.
    const QTimeZone plus_two(2 * 3600);
    struct Case {
        const char* text;
        const char* expected;
    };
    // 14:54 UTC is 16:54 two hours east, hence 04:54 PM. Seconds and fractions are dropped. Empty
    // text, words and an impossible month or hour all give "12:00 AM", which cannot be told apart
    // from a real local midnight.
    const Case cases[] = {
        {"2025-03-14 14:54:10", "04:54 PM"},
        {"2025-03-14 22:30:00.5", "12:30 AM"},  // 00:30 on the next local day
        {"2025-03-14 07:05:00", "09:05 AM"},
        {"2025-03-14 10:30:00", "12:30 PM"},
        {"2025-03-14 22:00:00", "12:00 AM"},  // local midnight
        {"2025-03-14", "02:00 AM"},           // a bare date is midnight UTC
        {"", "12:00 AM"},
        {"yesterday", "12:00 AM"},
        {"2025-13-14 10:00:00", "12:00 AM"},
        {"2025-03-14 25:00:00", "12:00 AM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_time_from_datetime(QString::fromUtf8(c.text), plus_two).toStdString(),
                  c.expected)
            << c.text;
    }
    EXPECT_EQ(format_time_from_datetime(QStringLiteral("2025-03-14 14:54:10"), QTimeZone::utc()),
              QStringLiteral("02:54 PM"));
}

TEST(DetailsTexts, AgeCountsWholeSecondsFromAUtcStamp) {
    const QDateTime created(QDate(2025, 3, 14), QTime(12, 0, 0), QTimeZone::utc());
    const QString stamp = QStringLiteral("2025-03-14 12:00:00");
    struct Case {
        qint64 msecs_later;
        const char* expected;
    };
    // From a minute up, the two largest units are shown and the rest is cut off: 90,061 seconds
    // are 1 day, 1 hour, 1 minute and 1 second, shown as "1d 1h". Milliseconds are cut towards
    // zero on both sides, so 59,999 gives "59s" and -5,900 gives "-5s", not "-6s". A stamp in the
    // future keeps its minus sign.
    const Case cases[] = {
        {59'000, "59s"},
        {59'999, "59s"},
        {60'000, "1m 0s"},
        {3'599'000, "59m 59s"},
        {3'600'000, "1h 0m"},
        {86'399'000, "23h 59m"},
        {86'400'000, "1d 0h"},
        {90'061'000, "1d 1h"},
        {-5'000, "-5s"},
        {-5'900, "-5s"},
        {0, "0s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            get_duration_from_created_at(stamp, created.addMSecs(c.msecs_later)).toStdString(),
            c.expected)
            << c.msecs_later;
    }
    // The same instant seen from a clock in another zone gives the same age.
    const QDateTime later_elsewhere = created.addSecs(61).toTimeZone(QTimeZone(-5 * 3600));
    EXPECT_EQ(get_duration_from_created_at(stamp, later_elsewhere), QStringLiteral("1m 1s"));
    // An empty or unreadable stamp gives "0m 0s", which differs from the "0s" of a real age of
    // zero.
    EXPECT_EQ(get_duration_from_created_at(QString(), created), QStringLiteral("0m 0s"));
    EXPECT_EQ(get_duration_from_created_at(QStringLiteral("soon"), created),
              QStringLiteral("0m 0s"));
    // A bare date counts from midnight UTC, twelve hours before the noon used as the present here.
    EXPECT_EQ(get_duration_from_created_at(QStringLiteral("2025-03-14"), created),
              QStringLiteral("12h 0m"));
}

TEST(DetailsTexts, ShorteningByWords) {
    const QString sixteen = QStringLiteral("a b c d e f g h i j k l m n o p");
    EXPECT_EQ(shorten_to_words(sixteen, 15), QStringLiteral("a b c d e f g h i j k l m n o..."));
    const QString fifteen_with_double_spaces = QStringLiteral("a  b c d e f g h i j k l m n  o");
    // Text within the limit comes back untouched, double spaces included; the extra spaces do not
    // count as words.
    EXPECT_EQ(shorten_to_words(fifteen_with_double_spaces, 15), fifteen_with_double_spaces);
    // Once text is cut, the kept words are joined by single spaces, so the tab and the line break
    // are gone.
    EXPECT_EQ(shorten_to_words(QStringLiteral("one\ttwo\nthree  four"), 3),
              QStringLiteral("one two three..."));

    EXPECT_EQ(task_card_description(QStringLiteral("Plan Q3 Budget"), std::nullopt),
              QStringLiteral("When working on plan q3 budget, focus on implementation details and "
                             "track progress systematically."));
    // An empty description is treated like a missing one, and both get the sentence built from the
    // lower-cased title.
    EXPECT_EQ(task_card_description(QStringLiteral("Plan Q3 Budget"), std::string()),
              task_card_description(QStringLiteral("Plan Q3 Budget"), std::nullopt));
    // Fifteen title words and eleven of the sentence make 26: cut to 25.
    const QString generated = task_card_description(
        QStringLiteral("W1 W2 W3 W4 W5 W6 W7 W8 W9 W10 W11 W12 W13 W14 W15"), std::nullopt);
    // The comma sticks to "w15" and is no word of its own, so "systematically." is word 26 and the
    // dots take its place.
    EXPECT_EQ(generated, QStringLiteral("When working on w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 "
                                        "w13 w14 w15, focus on implementation details and track "
                                        "progress..."));
    // White space is a description on the card (only the empty text counts as missing).
    EXPECT_EQ(task_card_description(QStringLiteral("T"), std::string(" \n ")),
              QStringLiteral(" \n "));
    // Unlike the card text above, this check treats white space alone as nothing to show.
    EXPECT_FALSE(has_visible_text(QStringLiteral(" \n\t ")));
    EXPECT_TRUE(has_visible_text(QStringLiteral(" x ")));
}

TEST(DetailsTexts, RecordTimeAndApplicationPill) {
    // The fraction is cut off, not rounded: 07.53 seconds stay 07.
    EXPECT_EQ(record_time_of_day(QStringLiteral("2025-03-14 16:54:07.531200")),
              QStringLiteral("[16:54:07]"));
    EXPECT_EQ(record_time_of_day(QStringLiteral("2025-03-14 09:12:30")),
              QStringLiteral("[09:12:30]"));
    // A stamp without a date is accepted and gives the same form.
    EXPECT_EQ(record_time_of_day(QStringLiteral("09:12:30")), QStringLiteral("[09:12:30]"));

    // "Code, Chrome" is exactly 12 characters and stays whole. One more character cuts the text to
    // 12 and adds two dots, so a shortened pill is 14 long.
    EXPECT_EQ(application_pill_text(QStringLiteral("Code, Chrome")),
              QStringLiteral("Code, Chrome"));
    EXPECT_EQ(application_pill_text(QStringLiteral("Code, Chromex")),
              QStringLiteral("Code, Chrome.."));
    // Characters, not UTF-16 units: an emoji counts once and is never split.
    const QString emoji = QStringLiteral("😀😀😀😀😀😀😀😀😀😀😀😀😀");
    // Each of these emoji takes two UTF-16 units, so a cut after 12 units would keep six of them
    // instead of twelve.
    EXPECT_EQ(application_pill_text(emoji), QStringLiteral("😀😀😀😀😀😀😀😀😀😀😀😀.."));
}

TEST(DetailsTexts, RecordDayAndItsHeading) {
    const QDate today(2025, 3, 14);  // a Friday
    struct Case {
        const char* timestamp;
        const char* heading;  // empty: no day
    };
    // Today and yesterday are matched by date, not by hours passed. Other days get their weekday,
    // including the day after today. A stamp that holds just a time has no day.
    const Case cases[] = {
        {"2025-03-14 16:54:07.531200", "Today, 2025-03-14"},
        {"2025-03-13 23:59:59", "Yesterday, 2025-03-13"},
        {"2025-03-10 02:08:50", "Monday, 2025-03-10"},
        {"2024-12-31 10:00:00", "Tuesday, 2024-12-31"},
        {"2025-03-15 00:00:01", "Saturday, 2025-03-15"},  // a clock set back: not "today"
        {"09:12:30", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const QDate day = record_day(QString::fromLatin1(c.timestamp));
        // A heading is requested only for a valid day; an invalid one is compared as the empty
        // text of the table.
        EXPECT_EQ(day.isValid() ? record_day_heading(day, today) : QString(),
                  QString::fromLatin1(c.heading))
            << c.timestamp;
    }
}

TEST(DetailsTexts, BadgeLooks) {
    EXPECT_EQ(status_badge_look(QStringLiteral("todo")).text, QStringLiteral("Todo"));
    EXPECT_EQ(status_badge_look(QStringLiteral("DONE")).fill, QStringLiteral("#2ea043"));
    EXPECT_EQ(status_badge_look(QStringLiteral("snoozed")).text, QStringLiteral("Snoozed"));
    EXPECT_EQ(status_badge_look(QStringLiteral("snoozed")).fill, QStringLiteral("#d29922"));
    EXPECT_EQ(status_badge_look(QStringLiteral("blocked")).text, QStringLiteral("Todo"));
    EXPECT_EQ(status_badge_look(QStringLiteral("blocked")).fill, QStringLiteral("#7f8c8d"));
    EXPECT_EQ(priority_badge_look(QStringLiteral("High")).text, QStringLiteral("HIGH"));
    EXPECT_EQ(priority_badge_look(QStringLiteral("High")).fill, QStringLiteral("#da3633"));
    EXPECT_EQ(priority_badge_look(QStringLiteral("low")).fill, QStringLiteral("#58a6ff"));
    // An unknown priority, in contrast, keeps its own word in capitals and takes the amber fill.
    EXPECT_EQ(priority_badge_look(QStringLiteral("urgent")).text, QStringLiteral("URGENT"));
    EXPECT_EQ(priority_badge_look(QStringLiteral("urgent")).fill, QStringLiteral("#d29922"));
}

TEST(DetailsTexts, BadgeWidthHasAMinimumAndUsesTheBadgesFont) {
    const QString family = QStringLiteral("DejaVu Sans");
    // The last two arguments are the padding added to the text's width and the least width
    // returned. "AI" with 16 pixels of padding stays under 40, so 40 comes back.
    EXPECT_EQ(calculate_badge_width(QStringLiteral("AI"), family, 8, QFont::Bold, 16, 40), 40);
    EXPECT_EQ(calculate_badge_width(QStringLiteral("Done"), family, 8, QFont::Normal, 12, 50), 50);
    const QString long_text = QStringLiteral("Infrastructure planning");
    const int bold = calculate_badge_width(long_text, family, 8, QFont::Bold, 16, 40);
    const int normal = calculate_badge_width(long_text, family, 8, QFont::Normal, 16, 40);
    // The expected width is measured here with the same font, so the check does not depend on
    // which fonts the machine has. QFontMetrics needs a running QGuiApplication, which the test
    // program has to create first.
    EXPECT_EQ(bold, QFontMetrics(QFont(family, 8, QFont::Bold)).horizontalAdvance(long_text) + 16);
    // Shows that the weight reaches the measurement; if it were ignored, both widths would be
    // equal.
    EXPECT_GT(bold, normal);
    EXPECT_GT(bold, 40);
}

}  // namespace
}  // namespace zuxa
