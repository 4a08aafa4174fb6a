#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "text/unicode_text.h"

namespace zuxa::text {
namespace {

TEST(UnicodeWords, LettersMarksAndDigitsOfEveryScriptAreWordCharacters) {
    struct Case {
        char32_t c;
        bool word;
    };
    const std::vector<Case> cases = {
        {U'a', true},
        {U'Z', true},
        {U'7', true},
        {U'_', true},
        {U'\u00E9', true} /* é */,
        {U'\u0301', true} /* combining acute */,
        {U'\u0416', true} /* Ж */,
        {U'\u05D0', true} /* Hebrew alef */,
        {U'\u0663', true} /* Arabic-Indic three */,
        {U'\u4E2D', true} /* 中 */,
        {U'\U0001D400', true} /* mathematical bold A */,
        {U' ', false},
        {U'-', false},
        {U'\'', false},
        {U'.', false},
        {U'\u00A0', false},
        {U'\u2019', false} /* right quote */,
        {U'\u3001', false} /* ideographic comma */,
        {U'\U0001F600', false} /* emoji */,
        {U'\uFFFD', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_word_character(c.c), c.word) << std::hex << static_cast<unsigned>(c.c);
}

TEST(UnicodeCase, SimpleMappingsInEveryScriptAndTheSameUnderAnyLocale) {
    struct Case {
        char32_t upper;
        char32_t lower;
    };
    const std::vector<Case> pairs = {
        {U'A', U'a'},
        {U'\u00C9', U'\u00E9'} /* É é */,
        {U'\u0100', U'\u0101'} /* Ā ā: Latin Extended-A alternates */,
        {U'\u017D', U'\u017E'} /* Ž ž */,
        {U'\u0391', U'\u03B1'} /* Α α */,
        {U'\u0416', U'\u0436'} /* Ж ж */,
        {U'\u0531', U'\u0561'} /* Armenian */,
        {U'\u10A0', U'\u2D00'} /* Georgian */,
        {U'\uFF21', U'\uFF41'} /* fullwidth */,
        {U'\U00010400', U'\U00010428'} /* Deseret */,
    };
    // The C library's own mapping follows the locale; this one may not.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    for (const auto& p : pairs) {
        EXPECT_EQ(to_lower(p.upper), p.lower) << std::hex << static_cast<unsigned>(p.upper);
        EXPECT_EQ(to_upper(p.lower), p.upper) << std::hex << static_cast<unsigned>(p.lower);
        EXPECT_TRUE(is_upper(p.upper));
        EXPECT_FALSE(is_upper(p.lower));
    }
    std::setlocale(LC_ALL, saved.c_str());
    // Caseless characters and those whose other case takes two characters keep their own.
    for (char32_t c : {U'1', U'-', U'\u4E2D', U'\u00DF' /* ß */, U'\u0130' /* İ */}) {
        EXPECT_EQ(to_upper(c), c) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(to_lower(c), c) << std::hex << static_cast<unsigned>(c);
    }
    // Inside an alternating run only every other code point is a capital.
    EXPECT_EQ(to_lower(U'\u0101'), U'\u0101');
    EXPECT_EQ(to_lower(U'\u0102'), U'\u0103');
}

}  // namespace
}  // namespace zuxa::text
