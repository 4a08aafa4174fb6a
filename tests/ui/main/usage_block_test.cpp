#include "ui/main/usage_block.h"

#include <gtest/gtest.h>

#include "text/built_locale.h"

namespace zuxa {
namespace {

const std::string BLOCK =
    "\n--- Usage Statistics ---\nCharacters typed: 60\nWords typed: 12\nAPI calls: 3\n"
    "Total time: 0:01:00\n----------------------";

// The window reads the block under the user's locale, which the toolkit sets at start-up; the
// key "API calls" must lower to "api calls" under a Turkish one too.
TEST(UsageBlock, ReadsTheCountersUnderATurkishLocale) {
    for (const bool turkish : {false, true}) {
        std::optional<test::ScopedBuiltLocale> locale;
        if (turkish) {
            locale.emplace(test::TURKISH_LOCALE);
            ASSERT_TRUE(locale->ok()) << test::TURKISH_LOCALE << " was not built (tests/text)";
        }
        const auto block = UsageBlock::parse(BLOCK);
        ASSERT_TRUE(block) << turkish;
        EXPECT_EQ(block->words_typed.value_or("(none)"), "12") << turkish;
        EXPECT_EQ(block->api_calls.value_or("(none)"), "3") << turkish;
    }
}

}  // namespace
}  // namespace zuxa
