// The ASCII steps under the C library's locales: what std::tolower and std::toupper do there, and
// that the text helper does not follow them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "text/ascii.h"
#include "text/built_locale.h"
#include "text/utf8.h"

namespace zuxa::text {
namespace {

// The C library's case mapping as it runs. The compiler takes std::tolower and std::toupper for
// their C-locale selves (it would fold "tolower(c) == 'I'" to false), so the result goes through
// a volatile.
int c_tolower(int c) {
    volatile int result = std::tolower(c);
    return result;
}
int c_toupper(int c) {
    volatile int result = std::toupper(c);
    return result;
}

std::string std_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c_tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(TextUnderLocales, TurkishCaseMappingLeavesTheAsciiI) {
    test::ScopedBuiltLocale locale(test::TURKISH_LOCALE);
    ASSERT_TRUE(locale.ok()) << test::TURKISH_LOCALE << " was not built (tests/text)";
    // The locale is real: the C library maps no ASCII "I" to "i" under it.
    ASSERT_EQ(c_tolower('I'), 'I');
    ASSERT_EQ(c_toupper('i'), 'i');
    ASSERT_EQ(std_lower("X-RequestId"), "x-requestId");

    EXPECT_EQ(to_lower_ascii("X-RequestId"), "x-requestid");
    EXPECT_EQ(to_lower_ascii("API CALLS"), "api calls");
    EXPECT_EQ(to_upper_ascii('i'), 'I');
    EXPECT_EQ(trim("\v INFO \r\n"), "INFO");
}

TEST(TextUnderLocales, SingleByteCaseMappingLeavesUtf8Alone) {
    test::ScopedBuiltLocale locale(test::LATIN1_LOCALE);
    ASSERT_TRUE(locale.ok()) << test::LATIN1_LOCALE << " was not built (tests/text)";
    // Under Latin-1 the lead byte of "É" is "Ã", which the C library lowers to "ã": the
    // result is no UTF-8 any more.
    const std::string e_acute = "\xC3\x89T\xC3\x89";
    ASSERT_EQ(std_lower(e_acute), "\xE3\x89t\xE3\x89");
    ASSERT_FALSE(is_valid_utf8(std_lower(e_acute)));

    EXPECT_EQ(to_lower_ascii(e_acute), "\xC3\x89t\xC3\x89");
    EXPECT_TRUE(is_valid_utf8(to_lower_ascii(e_acute)));
}

}  // namespace
}  // namespace zuxa::text
