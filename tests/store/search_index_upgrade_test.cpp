// An index made with other options (an earlier version's) is built again in the background
// beside the one in use, which answers until the new one takes its place; rows deleted or
// changed during a build are neither lost from the index nor left in it.
#include "store/search_index_tables.h"
#include "store_test_support.h"

namespace zuxa::test {
namespace {

constexpr int ROWS = 6000;  // a few build steps

// The index as the version before the prefix index of four letters made it.
std::string earlier_create_sql(const SearchIndexTable& table) {
    return std::string("CREATE VIRTUAL TABLE ") + table.index + " USING fts5(" +
           table.column_list() + ", content='" + table.content +
           "', content_rowid='id', tokenize='unicode61 remove_diacritics 2', prefix='2 3')";
}

std::string definition(RawDb& raw, const std::string& name) {
    const auto rows = raw.query("SELECT sql FROM sqlite_master WHERE name = ?1", {name});
    return rows.empty() || !rows[0][0] ? "" : *rows[0][0];
}

// Every text the search finds, newest first, with the count it gives.
std::pair<std::vector<std::string>, std::int64_t> search(Database& db, const std::string& text) {
    auto [rows, total] = db.get_speech_paginated(1, 100, std::nullopt, text);
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.speech_text);
    return {out, total};
}

// What the search has to find, read from the rows themselves: those with a word that is
// `word` (or, as a prefix, begins with it), newest first.
std::pair<std::vector<std::string>, std::int64_t> expected(RawDb& raw, const std::string& word,
                                                           bool prefix) {
    std::vector<std::string> out;
    const std::string pattern = "% " + word + (prefix ? "%" : " %");
    for (const auto& row :
         raw.query("SELECT speech_text FROM speech_log WHERE ' ' || speech_text || ' ' LIKE ?1 "
                   "ORDER BY id DESC",
                   {pattern}))
        out.push_back(*row[0]);
    const auto total = static_cast<std::int64_t>(out.size());
    if (out.size() > 100) out.resize(100);
    return {out, total};
}

class SearchIndexUpgradeTest : public ::testing::TestWithParam<bool> {
  protected:
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");

    // A database of an earlier version: its rows, and (when `indexed`) its indexes with the
    // earlier options, complete and kept in step by their triggers.
    void make_earlier_database(bool indexed) {
        { Database schema(path, {}, Database::DEFAULT_BUSY_TIMEOUT, Database::Fts5::off); }
        RawDb raw(path);
        raw.exec("BEGIN");
        for (int i = 1; i <= ROWS; ++i) {
            std::string text = "common word" + std::to_string(i);
            if (i % 500 == 0) text += " milestone";
            if (i % 700 == 0) text += " milepost";
            if (i % 900 == 0) text += " mileage";
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {text, "2024-05-01 08:00:00"});
        }
        raw.exec("INSERT INTO tasks (title, description) VALUES ('Old task', 'milestone plan')");
        raw.exec("INSERT INTO actions (title) VALUES ('Old milestone action')");
        if (indexed) {
            for (const SearchIndexTable& table : SEARCH_INDEX_TABLES) {
                raw.exec(earlier_create_sql(table));
                for (const std::string& trigger : table.trigger_sqls()) raw.exec(trigger);
                raw.exec(std::string("INSERT INTO ") + table.index + " (" + table.index +
                         ") VALUES ('rebuild')");
            }
        }
        raw.exec("COMMIT");
    }
};

// What is searched for: whole words, and prefixes of two, three, four and five letters (the
// prefix indexes are of two to four).
const std::vector<std::pair<std::string, bool>> QUERIES = {
    {"milestone", false}, {"milepost", false}, {"mi", true},       {"mil", true},
    {"mile", true},       {"miles", true},     {"changed", false}, {"word20", false},
    {"word10", false},    {"word5000", false}, {"word59", true},
};

std::string as_text(const std::pair<std::string, bool>& query) {
    return query.first + (query.second ? "" : " ");
}

TEST_P(SearchIndexUpgradeTest, EveryRowIsFoundAsItIsDuringAndAfterTheBuild) {
    const bool earlier_index = GetParam();
    make_earlier_database(earlier_index);
    log.mark();
    std::int64_t passed = 0;
    {
        Database db(path);
        ASSERT_TRUE(db.search_available());
        EXPECT_TRUE(db.search_index_pending());
        int asked = 0;
        db.build_search_index([&] { return ++asked > 1; });  // one step, then a quit
        ASSERT_TRUE(db.search_index_pending());
        RawDb raw(path);
        passed = std::stoll(raw.scalar(
            "SELECT indexed_upto FROM search_index_build WHERE table_name = 'speech_log'"));
        ASSERT_GT(passed, 20);
        ASSERT_LT(passed, 5000);
        // Meanwhile rows the build has passed are deleted and changed, one it has not reached
        // is deleted, and dictation goes on.
        raw.exec("DELETE FROM speech_log WHERE id = 10");
        raw.exec("UPDATE speech_log SET speech_text = 'changed milestone' WHERE id = 20");
        raw.exec("DELETE FROM speech_log WHERE id = 5000");
        db.save_speech(std::string("milestone said during the build"));
        if (earlier_index) {
            // The index in use answers for every row meanwhile, as it always did.
            EXPECT_NE(definition(raw, "speech_log_fts").find("prefix='2 3')"), std::string::npos);
            for (const auto& query : QUERIES) {
                EXPECT_EQ(search(db, as_text(query)), expected(raw, query.first, query.second))
                    << as_text(query);
            }
        }
    }
    // A later start goes on where the quit left the build.
    Database db(path);
    RawDb raw(path);
    EXPECT_TRUE(db.search_index_pending());
    EXPECT_EQ(std::stoll(raw.scalar(
                  "SELECT indexed_upto FROM search_index_build WHERE table_name = 'speech_log'")),
              passed);
    db.build_search_index();
    EXPECT_FALSE(db.search_index_pending());

    for (const auto& query : QUERIES) {
        EXPECT_EQ(search(db, as_text(query)), expected(raw, query.first, query.second))
            << as_text(query);
    }
    // Every row once (a search counts only so far: the index itself is asked).
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM speech_log_fts WHERE speech_log_fts MATCH 'common'"),
              raw.scalar("SELECT COUNT(*) FROM speech_log WHERE speech_text LIKE '%common%'"));
    EXPECT_EQ(db.get_tasks_paginated(1, 10, "mile").second, 1);
    EXPECT_EQ(db.get_actions_paginated(1, 10, std::nullopt, "milestone").second, 1);
    // Each index as this version makes it, whole, alone and kept in step.
    for (const SearchIndexTable& table : SEARCH_INDEX_TABLES) {
        SCOPED_TRACE(table.index);
        EXPECT_NE(definition(raw, table.index).find("prefix='2 3 4')"), std::string::npos);
        EXPECT_EQ(definition(raw, table.next_index()), "");
        EXPECT_EQ(definition(raw, table.retired_index()), "");
        EXPECT_NO_THROW(raw.exec(std::string("INSERT INTO ") + table.index + " (" + table.index +
                                 ") VALUES ('integrity-check')"));
    }
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
    // Nothing is left of the index that was replaced.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_retired%' OR "
                         "name LIKE '%_next%'"),
              "0");
    db.save_speech(std::string("milestone after the build"));
    EXPECT_EQ(search(db, "milestone ").first.front(), "milestone after the build");

    const std::string said = log.added();
    EXPECT_EQ(said.find("is built again with new options in the background") != std::string::npos,
              earlier_index)
        << said;
    // The next start finds the index as this version makes it and leaves it as it is.
    log.mark();
    Database next_start(path);
    EXPECT_FALSE(next_start.search_index_pending());
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
    EXPECT_EQ(log.added(), "");
    EXPECT_NE(said.find("INFO - Search index of speech_log built in "), std::string::npos) << said;
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Builds, SearchIndexUpgradeTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "IndexOfAnEarlierVersion" : "NoIndexYet";
                         });

}  // namespace
}  // namespace zuxa::test
