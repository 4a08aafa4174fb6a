/*
 * Checks the ASCII trimming and case helpers and the conversions between UTF-8, UTF-16 and code
 * points, mostly through tables of input and expected output. The byte sequences of decode_cases()
 * feed two tests: one decodes them whole, by count and step by step, the other validates and
 * repairs them, so a new row is checked in both ways. The tests share no changing state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zuxa::text {
namespace {

constexpr char32_t R = REPLACEMENT_CHARACTER;

TEST(AsciiTrim, CutsTheChosenWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The last two rows give std::string a length because a plain literal would end at its first
    // NUL. NUL is no white space here: " a\0b " loses its two outer spaces and keeps 3 of 5 bytes,
    // while the leading NUL of "\0 a" stops the cut before it reaches the space.
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"word", "word"},
        {"  two words \t", "two words"},
        {"\r\n\v\fkey = value\r\n", "key = value"},
        {"a\n\nb", "a\n\nb"},
        // White space outside ASCII is text here (the speech layer trims it on its own).
        {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80"},
        {std::string(" a\0b ", 5), std::string("a\0b", 3)},
        {std::string("\0 a", 3), std::string("\0 a", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(AsciiTrim, HeaderWhiteSpaceIsSpaceTabAndTheLineEnd) {
    EXPECT_EQ(trim(" \t 2.5\r\n", HEADER_WHITE_SPACE), "2.5");
    EXPECT_EQ(trim("\r\n", HEADER_WHITE_SPACE), "");
    // A vertical tab or form feed is no header white space: the value keeps it.
    EXPECT_EQ(trim("\v2.5\f", HEADER_WHITE_SPACE), "\v2.5\f");
}

TEST(AsciiTrim, TheViewPointsIntoTheText) {
    const std::string line = "  Path: turn.start \r";
    const std::string_view view = trim_view(line);
    EXPECT_EQ(view, "Path: turn.start");
    // Two leading spaces are skipped, so the view starts at offset 2 of the line's own buffer. It
    // holds no copy: the string must outlive the view and stay unmodified.
    EXPECT_EQ(view.data(), line.data() + 2);
    EXPECT_TRUE(trim_view("   ").empty());
}

TEST(AsciiCase, OnlyTheAsciiLettersChange) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    const std::string lowered = to_lower_ascii(every_byte);
    // Fatal on a mismatch, since the loop below indexes the result with all 256 byte values.
    ASSERT_EQ(lowered.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        const auto expected = b >= 'A' && b <= 'Z' ? b + 32 : b;
        // Plain char may be signed; without the cast byte 0xC3 would compare as -61 instead of
        // 195.
        EXPECT_EQ(static_cast<unsigned char>(lowered[b]), expected) << "byte " << b;
        const char c = static_cast<char>(b);
        const auto upper_expected = b >= 'a' && b <= 'z' ? b - 32 : b;
        EXPECT_EQ(static_cast<unsigned char>(to_upper_ascii(c)), upper_expected) << "byte " << b;
    }
    EXPECT_EQ(to_lower_ascii("X-RequestId"), "x-requestid");
    // Turkish capital dotted I and the UTF-8 of "É" stay as they are.
    EXPECT_EQ(to_lower_ascii("\xC4\xB0I\xC3\x89"), "\xC4\xB0i\xC3\x89");
}

struct DecodeCase {
    const char* name;
    std::string in;
    std::u32string out;
};

// One U+FFFD per maximal subpart: a truncated start of a valid sequence is one, a byte that can
// start or continue nothing here is one by itself.
const std::vector<DecodeCase>& decode_cases() {
    // E0 needs A0 to BF as its next byte, so in E0 80 AF nothing continues it and three U+FFFD
    // come out. F0 9F is a good start cut short, so F0 9F E2 82 AC gives one U+FFFD and then
    // U+20AC. A hex escape swallows all hex digits after it, which is why "\x80" and "b" stand in
    // separate literals.
    static const std::vector<DecodeCase> cases = {
        {"empty", "", U""},
        {"ascii", "a\x7F", U"a\x7F"},
        {"two bytes, lowest", "\xC2\x80", {0x80}},
        {"two bytes, highest", "\xDF\xBF", {0x7FF}},
        {"three bytes, lowest", "\xE0\xA0\x80", {0x800}},
        {"before the surrogates", "\xED\x9F\xBF", {0xD7FF}},
        {"after the surrogates", "\xEE\x80\x80", {0xE000}},
        {"U+FFFD itself", "\xEF\xBF\xBD", {0xFFFD}},
        {"three bytes, highest", "\xEF\xBF\xBF", {0xFFFF}},
        {"four bytes, lowest", "\xF0\x90\x80\x80", {0x10000}},
        {"emoji", "\xF0\x9F\x98\x80", {0x1F600}},
        {"max code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"overlong NUL", "\xC0\x80", {R, R}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"overlong two-byte lead C1", "\xC1\xBF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"overlong three bytes, highest", "\xE0\x9F\xBF", {R, R, R}},
        {"overlong four bytes", "\xF0\x80\x80\xAF", {R, R, R, R}},
        {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
        {"high surrogate", "\xED\xA0\x80", {R, R, R}},
        {"low surrogate", "\xED\xBF\xBF", {R, R, R}},
        {"surrogate pair in CESU-8", "\xED\xA0\xBD\xED\xB8\x80", {R, R, R, R, R, R}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"lead F5", "\xF5\x80\x80\x80", {R, R, R, R}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
        {"FE FF", "\xFE\xFF", {R, R}},
        {"stray continuation",
         "a\x80"
         "b",
         {'a', R, 'b'}},
        {"two stray continuations", "\x80\xBF", {R, R}},
        {"truncated two bytes at the end", "ok\xC3", {'o', 'k', R}},
        {"truncated three bytes",
         "\xE2\x82"
         "A",
         {R, 'A'}},
        {"truncated four bytes", "\xF0\x9F\x98 ", {R, ' '}},
        {"truncated then valid", "\xF0\x9F\xE2\x82\xAC", {R, 0x20AC}},
        {"lead then lead", "\xC3\xC3\xA9", {R, 0xE9}},
        // The Unicode Standard's own example of maximal subparts (chapter 3, table 3-8).
        {"unicode example",
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {'a', R, R, R, 'b', R, 'c', R, R, 'd'}},
    };
    return cases;
}

// Validity is derived from the expected output, so a row needs no flag of its own. A row mixing a
// spelled-out EF BF BD with other text would count as invalid here and would need its own
// exception.
bool is_valid_case(const DecodeCase& c) {
    // The valid inputs are the cases without U+FFFD, and the one that spells it out.
    return c.out.find(R) == std::u32string::npos || c.in == "\xEF\xBF\xBD";
}

TEST(Utf8, DecodesWithOneReplacementPerMaximalSubpart) {
    for (const auto& c : decode_cases()) {
        EXPECT_EQ(decode_utf8(c.in), c.out) << c.name;
        EXPECT_EQ(count_code_points(c.in), c.out.size()) << c.name;
        // Each step moves forward, and the steps end exactly at the end.
        std::size_t pos = 0;
        std::u32string stepped;
        while (pos < c.in.size()) {
            const std::size_t before = pos;
            stepped.push_back(next_code_point(c.in, pos));
            // Fatal, because a step that leaves the position where it was would keep this loop
            // running forever.
            ASSERT_GT(pos, before) << c.name;
        }
        // The loop also ends when a step overshoots, so this equality is what catches a truncated
        // sequence read past the end: "ok\xC3" must stop at 3.
        EXPECT_EQ(pos, c.in.size()) << c.name;
        EXPECT_EQ(stepped, c.out) << c.name;
    }
}

TEST(Utf8, ValidTextIsKeptAndInvalidTextMadeValid) {
    for (const auto& c : decode_cases()) {
        EXPECT_EQ(is_valid_utf8(c.in), is_valid_case(c)) << c.name;
        const std::string repaired = valid_utf8(c.in);
        // Repairing has to equal decoding and encoding again: the 3 bytes "ok\xC3" become 5, "ok"
        // and EF BF BD.
        EXPECT_EQ(repaired, encode_utf8(c.out)) << c.name;
        EXPECT_TRUE(is_valid_utf8(repaired)) << c.name;
        if (is_valid_case(c)) {
            EXPECT_EQ(repaired, c.in) << c.name;
        }
    }
    // A long valid text with one bad byte in the middle keeps everything around it.
    const std::string around(1000, 'x');
    // The one bad byte becomes three, so 2001 bytes grow to 2003.
    EXPECT_EQ(valid_utf8(around + "\xFF" + around), around + "\xEF\xBF\xBD" + around);
}

TEST(Utf8, EveryScalarValueRoundTrips) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Jumps over the 2048 surrogates, D800 to DFFF. They are written as U+FFFD, so the round
        // trip cannot hold for them.
        if (cp == 0xD800) cp = 0xE000;
        const std::string bytes = encode_utf8(cp);
        std::size_t pos = 0;
        // Fatal checks end the test at the first bad value; otherwise one mistake could be
        // reported for up to 1,112,064 of them.
        ASSERT_EQ(next_code_point(bytes, pos), cp) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(pos, bytes.size()) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(bytes.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
    }
}

TEST(Utf8, WhatIsNoScalarValueIsWrittenAsReplacement) {
    // The first and last value of each surrogate half, the first value past U+10FFFF and the
    // largest char32_t.
    for (const char32_t cp : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00},
                              char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        EXPECT_EQ(encode_utf8(cp), "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(encode_utf8(std::u32string{'a', 0xDC00, 0x1F600}), "a\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(Utf16, ConvertsBothWaysWithSurrogatePairs) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    const std::u16string utf16 = u"a\u00E9\u20AC\U0001F600\U0010FFFF";
    // The last two characters lie above U+FFFF and take a surrogate pair each, so these five
    // characters are 14 bytes in UTF-8 and 7 units in UTF-16.
    EXPECT_EQ(utf8_to_utf16(utf8), utf16);
    EXPECT_EQ(utf16_to_utf8(utf16), utf8);
    // Malformed UTF-8 arrives as U+FFFD, per maximal subpart.
    EXPECT_EQ(utf8_to_utf16("\xE2\x82"
                            "A\xFF"),
              u"\uFFFD"
              "A"
              u"\uFFFD");
}

TEST(Utf16, LoneSurrogatesBecomeReplacements) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    // In the last row the first D83D is followed by another high surrogate and is replaced alone;
    // the second still pairs with DE00. In hex: 10000 + (3D << 10) + 200 = 1F600.
    const std::vector<Case> cases = {
        {{0xD800}, "\xEF\xBF\xBD"},
        {{0xD83D, 'a'},
         "\xEF\xBF\xBD"
         "a"},
        {{'a', 0xDE00}, "a\xEF\xBF\xBD"},
        // A low surrogate before a high one is no pair.
        {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out);
}

}  // namespace
}  // namespace zuxa::text
