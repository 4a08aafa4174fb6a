// What bounds a search: how much of the typed text it looks at, and how far it counts.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/database_reader.h"
#include "store/fts_query.h"
#include "store_test_support.h"

namespace zuxa::test {
namespace {

using namespace std::string_literals;

std::vector<std::string> texts(const std::vector<SpeechLogRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.speech_text);
    return out;
}

// n distinct words of `letters` letters each, "aaaa", "aaab", ... spelled in a..z.
std::vector<std::string> distinct_words(int n, int letters) {
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) {
        std::string w(static_cast<std::size_t>(letters), 'a');
        for (int k = i, pos = letters - 1; k > 0 && pos >= 0; k /= 26, --pos)
            w[static_cast<std::size_t>(pos)] = static_cast<char>('a' + k % 26);
        words.push_back(w);
    }
    return words;
}

// The FTS5 phrase of one word.
std::string phrase(const std::string& word) {
    std::string p = "\"";
    p += word;
    p += '"';
    return p;
}

std::string joined(const std::vector<std::string>& words, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < words.size(); ++i) text += (i ? " " : "") + words[i];
    return text;
}

TEST(SearchQueryTest, LooksAtABoundedPartOfTheTextEachWordOnceAndDropsNul) {
    const std::string long_word(10000, 'x');
    const std::vector<std::string> forty = distinct_words(40, 4);
    struct Case {
        std::string text;
        std::optional<std::string> expression;
    };
    const std::vector<Case> cases = {
        {"invo\0ice"s, "\"invoice\"*"},
        {"\0\0"s, std::nullopt},  // nothing but NULs is no search
        {"anna\0"s, "\"anna\"*"},
        {"anna \0"s, "\"anna\""},
        // A repeat is searched once, in any case of its ASCII letters; the word being typed
        // too, as the whole word is asked for already.
        {"invoice Anna INVOICE anna Invoice", "\"invoice\" \"Anna\""},
        {"Café CAFÉ", "\"Café\" \"CAFÉ\"*"},
        // At most MAX_SEARCH_WORDS words, the rest left out: the last one kept is a whole word.
        {joined(forty, 40),
         [&] {
             std::string e;
             for (std::size_t i = 0; i < MAX_SEARCH_WORDS; ++i) {
                 if (i > 0) e += ' ';
                 e += phrase(forty[i]);
             }
             return e;
         }()},
        // MAX_SEARCH_BYTES bytes of words: a word the bound cuts is the start of a word.
        {long_word, phrase(std::string(MAX_SEARCH_BYTES, 'x')) + "*"},
        {long_word + " anna", phrase(std::string(MAX_SEARCH_BYTES, 'x')) + "*"},
        // White space does not count.
        {std::string(5000, ' ') + "anna " + std::string(5000, '\t'), "\"anna\""},
        // The bound never splits a character.
        {std::string(MAX_SEARCH_BYTES - 1, 'a') + "é",
         phrase(std::string(MAX_SEARCH_BYTES - 1, 'a')) + "*"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
        EXPECT_EQ(fts_query(c.text), c.expression) << "[" << shown << "]";
    }
}

TEST(SearchQueryTest, AnExpressionSplitsIntoItsPhrases) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"invoice", {"\"invoice\"*"}},
        {"send the invoice ", {"\"send\"", "\"the\"", "\"invoice\""}},
        // A quote inside a word is doubled; the phrase keeps it whole.
        {"say \"hi there\" \"", {"\"say\"", "\"\"\"hi\"", "\"there\"\"\""}},
        {"it's \"\"q\"\" x", {"\"it's\"", "\"\"\"\"\"q\"\"\"\"\"", "\"x\""}},
    };
    for (const auto& [text, phrases] : cases) {
        SCOPED_TRACE(text);
        const std::optional<std::string> expression = fts_query(text);
        ASSERT_TRUE(expression);
        EXPECT_EQ(fts_query_phrases(*expression), phrases);
    }
}

class SearchLimitsTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");
};

TEST_F(SearchLimitsTest, APastedPageIsSearchedByItsFirstWordsAndANulIsNoError) {
    const std::vector<std::string> words = distinct_words(40, 20);
    // 16 words of 20 letters: more than the byte bound, so the 13th word is cut.
    const std::string sixteen = joined(words, 16);
    // 16 words of 4 letters: within the byte bound, the word bound applies.
    const std::vector<std::string> short_words = distinct_words(40, 4);
    const std::string sixteen_short = joined(short_words, 16);
    {
        Database db(path);
        db.save_speech(sixteen_short);
        db.save_speech(sixteen);
        db.save_speech("send the invoice to anna");
    }
    Database db(path);
    log.mark();
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // What lies past the bounds (words not in the row) is not searched for.
        {joined(words, 40), {sixteen}},
        {joined(short_words, 40), {sixteen_short}},
        {joined(words, 13) + " " + words[30] + " " + words[31], {sixteen}},
        {sixteen + " " + std::string(100000, 'z'), {sixteen}},
        {"invoice anna invoice anna " + joined(words, 2), {}},
        {"invoice\0 anna"s, {"send the invoice to anna"}},
        {"\0"s, {"send the invoice to anna", sixteen, sixteen_short}},  // no search: every row
    };
    for (const Case& c : cases) {
        auto [rows, total] = db.get_speech_paginated(1, 10, std::nullopt, c.text);
        EXPECT_EQ(texts(rows), c.expected) << "[" << c.text.substr(0, 40) << "]";
        EXPECT_EQ(total, static_cast<std::int64_t>(c.expected.size()));
    }
    EXPECT_EQ(log.added(), "");
}

// Every list holds MATCHING rows with the word "invoice" ("invoice number 1" is the oldest) and
// OTHERS without it, all on one day.
class SearchCountTest : public SearchLimitsTest {
  protected:
    static constexpr int MATCHING = 1005;
    static constexpr int OTHERS = 5;

    void SetUp() override {
        Database db(path);
        RawDb raw(path);
        raw.exec("BEGIN");
        for (int i = 1; i <= MATCHING + OTHERS; ++i) {
            const std::string text = i <= MATCHING ? "invoice number " + std::to_string(i)
                                                   : "lunch number " + std::to_string(i);
            const std::string at = "2025-03-14 08:00:00." + std::to_string(100000 + i);
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {text, at});
            raw.query("INSERT INTO tasks (title, created_at) VALUES (?1, ?2)", {text, at});
            raw.query("INSERT INTO actions (title, created_at) VALUES (?1, ?2)", {text, at});
        }
        raw.exec("COMMIT");
    }

    struct Read {
        std::vector<std::string> titles;
        std::int64_t total = 0;
        bool capped = false;
    };
    template <typename Row>
    static Read read(const RowPage<Row>& page) {
        Read r{{}, page.total, page.capped};
        for (const Row& row : page.rows) {
            if constexpr (std::is_same_v<Row, SpeechLogRow>) {
                r.titles.push_back(row.speech_text);
            } else {
                r.titles.push_back(row.title);
            }
        }
        return r;
    }
};

TEST_F(SearchCountTest, ASearchCountsAThousandPastItsPageAndPagesOnPastThat) {
    Database db(path);
    Database::Reader reader(db);
    using List = std::function<Read(int page, int per_page, const std::string& words)>;
    const std::map<std::string, List> lists = {
        {"speech",
         [&](int page, int per_page, const std::string& words) {
             return read(reader.get_speech_paginated(page, per_page, std::nullopt, words));
         }},
        {"speech of one day",
         [&](int page, int per_page, const std::string& words) {
             return read(reader.get_speech_paginated(page, per_page, "2025-03-14"s, words));
         }},
        {"tasks",
         [&](int page, int per_page, const std::string& words) {
             return read(reader.get_tasks_paginated(page, per_page, words));
         }},
        {"actions",
         [&](int page, int per_page, const std::string& words) {
             return read(reader.get_actions_paginated(page, per_page, std::nullopt, words));
         }},
    };
    const auto numbers = [](int from, int to) {  // "invoice number from" down to "... to"
        std::vector<std::string> t;
        for (int i = from; i >= to; --i) t.push_back("invoice number " + std::to_string(i));
        return t;
    };
    struct Case {
        int page;
        int per_page;
        std::int64_t total;
        bool capped;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {1, 10, 1000, true, numbers(1005, 996)},
        {99, 10, 1000, true, numbers(25, 16)},   // the last page before the bound
        {100, 10, 1005, false, numbers(15, 6)},  // the next one counts a thousand more
        {101, 10, 1005, false, numbers(5, 1)},
        {102, 10, 1005, false, {}},
        {1, 4, 1000, true, numbers(1005, 1002)},
        {250, 4, 1005, false, numbers(9, 6)},
        {1, 2000, 1005, false, numbers(1005, 1)},
    };
    for (const auto& [name, list] : lists) {
        // The word being typed and the whole word.
        for (const std::string words : {"invoice", "invoice "}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(name + " [" + words + "], page " + std::to_string(c.page) + " of " +
                             std::to_string(c.per_page));
                const Read r = list(c.page, c.per_page, words);
                EXPECT_EQ(r.total, c.total);
                EXPECT_EQ(r.capped, c.capped);
                EXPECT_EQ(r.titles, c.titles);
            }
        }
        // Without words every row is counted.
        const Read all = list(1, 10, "");
        EXPECT_EQ(all.total, MATCHING + OTHERS) << name;
        EXPECT_FALSE(all.capped) << name;
    }
    // The reads of Database count alike.
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "invoice").second, 1000);
    EXPECT_EQ(db.get_tasks_paginated(100, 10, "invoice").second, 1005);
    EXPECT_EQ(db.get_actions_paginated(1, 4, std::nullopt, "invoice").second, 1000);
    EXPECT_EQ(db.get_speech_paginated(1, 10).second, MATCHING + OTHERS);
    EXPECT_EQ(log.added(), "");
}

// Words each in most rows that meet in few: the count looks only at the newest rows they can
// be read in cheaply, says that it stopped there, and reaches further as far as a page needs.
class SearchWindowTest : public SearchLimitsTest {
  protected:
    static constexpr int ROWS = 60000;
    static constexpr int APART = 1000;  // every thousandth row has all three words

    void SetUp() override {
        Database db(path);
        RawDb raw(path);
        raw.exec("BEGIN");
        const char* const pairs[] = {"alpha beta", "beta gamma", "gamma alpha"};
        for (int i = 1; i <= ROWS; ++i) {
            const std::string words = i % APART == 0 ? "alpha beta gamma" : pairs[i % 3];
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {words + " row " + std::to_string(i), "2025-03-14 08:00:00"});
        }
        raw.exec("COMMIT");
    }
    // The rows with all three words, newest first, `count` from the `from`-th.
    static std::vector<std::string> meeting(int from, int count) {
        std::vector<std::string> texts;
        for (int k = from; k < from + count && k < ROWS / APART; ++k)
            texts.push_back("alpha beta gamma row " + std::to_string(ROWS - k * APART));
        return texts;
    }
};

TEST_F(SearchWindowTest, ARareMeetingOfCommonWordsIsCountedOverTheNewestRowsAndEveryPageIsReached) {
    Database db(path);
    Database::Reader reader(db);
    struct Case {
        int page;
        std::int64_t total;
        bool capped;
    };
    // Each word is in two rows of three: the count reads the newest third of the log, where
    // 20 of the 60 meetings lie, and past it only as far as the page after the one read.
    const std::vector<Case> cases = {
        {1, 20, true},  {2, 21, true},  {3, 31, true},
        {5, 51, true},  {6, 60, false},  // the last page: every row looked at, the count exact
        {7, 60, false},
    };
    for (const std::string words : {"alpha beta gam", "alpha beta gamma ", "gamma beta alp"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("[" + words + "], page " + std::to_string(c.page));
            const RowPage<SpeechLogRow> read = reader.get_speech_paginated(c.page, 10, {}, words);
            EXPECT_EQ(read.total, c.total);
            EXPECT_EQ(read.capped, c.capped);
            EXPECT_EQ(texts(read.rows), meeting((c.page - 1) * 10, 10));
        }
    }
    // One word is counted up to the bound of the count, as ever, and so is a day of few rows.
    const RowPage<SpeechLogRow> one = reader.get_speech_paginated(1, 10, {}, "gamma ");
    EXPECT_EQ(one.total, 1000);
    EXPECT_TRUE(one.capped);
    EXPECT_EQ(log.added(), "");
}

}  // namespace
}  // namespace zuxa::test
