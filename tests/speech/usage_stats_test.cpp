/*
 * Pins the exact text that durations and usage figures are shown as, and how speech text is split
 * into words, counted and trimmed. The tests compare whole strings and lists, so one changed
 * blank, dash or line break fails them. They share no state, and the time line in the usage block
 * follows the layout that the duration table sets out.
 */
#include "speech/usage_stats.h"

#include <gtest/gtest.h>

#include "speech/speech_text.h"

namespace zuxa {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, WholeSecondsWithDaysInFront) {
    struct Case {
        std::chrono::system_clock::duration duration;
        const char* text;
    };
    // Sits on both sides of each limit: part seconds are dropped, not rounded, so 59s + 999ms
    // stays 0:00:59; the days part first shows at 24h, in the singular; a negative duration shows
    // as zero.
    for (const Case& c : {
             Case{0s, "0:00:00"},
             Case{999ms, "0:00:00"},
             Case{59s + 999ms, "0:00:59"},
             Case{1h + 5min + 9s, "1:05:09"},
             Case{65s, "0:01:05"},
             Case{10h, "10:00:00"},
             Case{23h + 59min + 59s, "23:59:59"},
             Case{24h, "1 day, 0:00:00"},
             Case{24h + 1h + 5min + 9s + 500ms, "1 day, 1:05:09"},
             Case{48h, "2 days, 0:00:00"},
             Case{24h * 12 + 3h, "12 days, 3:00:00"},
             Case{-5s, "0:00:00"},
         }) {
        EXPECT_EQ(format_duration(c.duration), c.text);
    }
}

TEST(UsageBlock, SevenLinesWithoutATrailingBreak) {
    UsageStats stats;
    EXPECT_EQ(format_usage_block(stats),
              "\n--- Usage Statistics ---\nCharacters typed: 0\nWords typed: 0\nAPI calls: 0\n"
              "Total time: 0:00:00\n----------------------");

    stats.characters_typed = 1234;
    stats.words_typed = 210;
    stats.api_calls = 17;
    // 26h is one day and 2 hours, hence "1 day, 2:05:09" below.
    stats.total_time = 26h + 5min + 9s;
    stats.session_start = std::chrono::system_clock::now();  // the open period is not shown
    EXPECT_EQ(format_usage_block(stats),
              "\n--- Usage Statistics ---\nCharacters typed: 1234\nWords typed: 210\n"
              "API calls: 17\nTotal time: 1 day, 2:05:09\n----------------------");
}

TEST(SpeechText, WordsAndCharactersFollowUnicodeWhiteSpace) {
    using speech_text::count_characters;
    using speech_text::split_words;
    EXPECT_EQ(split_words("  one\ttwo\n three  "),
              (std::vector<std::string>{"one", "two", "three"}));
    // No-break space and ideographic space separate; the words keep their bytes.
    EXPECT_EQ(split_words("caf\xC3\xA9\xC2\xA0na\xC3\xAFve\xE3\x80\x80\xE2\x80\x94"),
              (std::vector<std::string>{"caf\xC3\xA9", "na\xC3\xAFve", "\xE2\x80\x94"}));
    EXPECT_TRUE(split_words(" \xC2\xA0\t").empty());
    // Ten bytes but six characters: c, a, f, the two-byte é, the blank and the four-byte emoji.
    EXPECT_EQ(count_characters("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
    // A malformed byte counts as one character and is kept in its word.
    EXPECT_EQ(count_characters("a\xFF"
                               "b"),
              3u);
    // The literal is broken after \xFF because a hex escape takes in every hex digit that follows,
    // and "b" is one.
    EXPECT_EQ(split_words("a\xFF"
                          "b c"),
              (std::vector<std::string>{"a\xFF"
                                        "b",
                                        "c"}));
    EXPECT_TRUE(speech_text::is_blank("\xE2\x80\x83 \r\n"));
    EXPECT_FALSE(speech_text::is_blank(" . "));
    EXPECT_EQ(speech_text::trim("\xC2\xA0 x y \n"), "x y");
}

}  // namespace
}  // namespace zuxa
