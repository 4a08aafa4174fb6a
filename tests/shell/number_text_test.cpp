// Decimal texts under the C locale and under real locales with a decimal comma.
#include "shell/number_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "shell/scoped_locale.h"

namespace zuxa {
namespace {

namespace nt = number_text;

// The parameter is the name of the locale the whole test body runs under.
class NumberText : public ::testing::TestWithParam<const char*> {};

TEST_P(NumberText, WritesAndReadsWithAPointWhateverTheLocale) {
    test::ScopedLocale locale(GetParam());
    // A missing locale fails the test instead of skipping it, so the comma cases cannot drop out
    // unnoticed.
    ASSERT_TRUE(locale.ok()) << GetParam() << " is not installed: run scripts/install-deps --test";
    if (std::string(GetParam()) != "C") {
        // The locale is real: the C library itself writes a decimal comma under it.
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.1f", 2.5);
        ASSERT_STREQ(printed, "2,5");
    }

    // Rounding may carry into the whole part, as 2.96 does to 3.0, and large values get no
    // grouping marks.
    const std::pair<double, const char*> written[] = {
        {2.0, "2.0"},  {2.5, "2.5"},    {2.96, "3.0"},
        {0.04, "0.0"}, {-1.26, "-1.3"}, {1234567.0, "1234567.0"},
    };
    for (const auto& [value, text] : written) EXPECT_EQ(nt::fixed(value, 1), text) << value;
    EXPECT_EQ(nt::fixed(7.0, 0), "7");
    EXPECT_EQ(nt::fixed(0.125, 3), "0.125");

    const std::pair<const char*, double> read[] = {
        {"2", 2.0},       {"2.5", 2.5},    {" 0.25\r\n", 0.25},
        {"-3.75", -3.75}, {"1e3", 1000.0}, {"120", 120.0},
    };
    for (const auto& [text, value] : read) {
        // Asserted first, because the next line dereferences the optional.
        ASSERT_TRUE(nt::parse_decimal(text).has_value()) << text;
        EXPECT_DOUBLE_EQ(*nt::parse_decimal(text), value) << text;
    }
    // The whole text must be a finite decimal. "2,5" is refused even where the locale's own
    // separator is a comma, "1e999" overflows a double, and "inf", "nan" and "0x10" are forms
    // strtod would take.
    for (const char* bad :
         {"", "  ", "2,5", "2.5s", "soon", "1 000", "inf", "nan", "1e999", "0x10", "+-1"}) {
        EXPECT_FALSE(nt::parse_decimal(bad).has_value()) << bad;
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberText,
                         ::testing::Values("C", test::NON_C_LOCALES[0], test::NON_C_LOCALES[1]),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so a name
                             // of the form xx_YY.UTF-8 becomes xx_YY_UTF_8.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zuxa
