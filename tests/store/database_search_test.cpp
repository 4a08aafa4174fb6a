// Full-text search: what a search text finds, the index kept in step, the background build for
// databases that existed before it, and a store without FTS5.
#include <atomic>
#include <thread>

#include "store_test_support.h"

namespace zuxa::test {
namespace {

// Runs searches against a real SQLite file in a temporary directory and compares the rows, totals
// and log lines they give. The tests read through Database, while a second connection, RawDb,
// writes rows behind its back or asks the index tables directly. One derived fixture seeds a few
// awkward texts with the index in place; the other seeds thousands of rows with FTS5 off, so that
// build_search_index has old rows to catch up on. Where silence or a message matters, log.mark()
// has to come before the step being watched, since log.added() is read against it.
class SearchTest : public ::testing::Test {
  protected:
    // Has to stay ahead of path: members are initialised in declaration order, and the initialiser
    // of path calls dir.file().
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");

    static std::vector<std::string> texts(const std::vector<SpeechLogRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.speech_text);
        return out;
    }
    // Every text the search finds, newest first.
    static std::vector<std::string> found(Database& db, const std::string& query) {
        // One page of 100 must hold every match, or the comparison of total with the row count
        // fails. A word like "common" in the 45000-row set is therefore not for this helper.
        auto [rows, total] = db.get_speech_paginated(1, 100, std::nullopt, query);
        EXPECT_EQ(total, static_cast<std::int64_t>(rows.size())) << query;
        return texts(rows);
    }
    // How many rows the index gives for `word` (FTS5 syntax, for checks of the index itself).
    static std::int64_t index_count(RawDb& raw, const std::string& table, const std::string& word) {
        // A table name cannot be bound as a parameter, so it is spliced into the SQL; the word
        // goes in as ?1. With the table's own name to the left of MATCH, FTS5 looks in all its
        // columns.
        return std::stoll(
            raw.scalar("SELECT COUNT(*) FROM " + table + " WHERE " + table + " MATCH ?1", {word}));
    }
};

// The utterances a search runs over, oldest first (timestamps one minute apart).
const std::vector<std::string> UTTERANCES = {
    "Café au lait with Zoë at the Crème bar",
    "send the invoice to Anna before Friday",
    "the invoice \"draft\" is AND-ed with NOT the final one",
    "remind me: price is 5* the cost (NEAR enough)",
    "column:value and ^caret and -minus",
    "Ünïcödé tëxt ñoño",
    "'; DROP TABLE speech_log; --",
    "مرحبا بالعالم مع الفاتورة",
    "emoji 🎉 party invoice",
};

class SpeechSearchTest : public SearchTest {
  protected:
    void SetUp() override {
        // Opened before the inserts because it creates speech_log. The rows then go in over the
        // raw connection and reach the index through the triggers stored in the file.
        Database db(path);
        RawDb raw(path);
        for (std::size_t i = 0; i < UTTERANCES.size(); ++i) {
            // Index 0 becomes 10:00:00 and index 8 becomes 10:08:00, so newest first is exactly
            // UTTERANCES in reverse, which the expected lists rely on.
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {UTTERANCES[i], "2025-03-14 10:" + std::string(i < 10 ? "0" : "") +
                                          std::to_string(i) + ":00"});
        }
    }
};

TEST_F(SpeechSearchTest, FindsWordsLiterallyIgnoringCaseAndDiacritics) {
    Database db(path);
    // Without FTS5 every search comes back empty, so stop here rather than report a mismatch for
    // nearly every case below.
    ASSERT_TRUE(db.search_available());
    log.mark();
    struct Case {
        std::string query;
        std::vector<std::string> expected;  // newest first
    };
    // All words must occur, and the last one also matches as a prefix unless a space follows it:
    // "invo" finds three rows, "invo " none. Text that holds no word at all, such as "*" or an
    // emoji, finds nothing, whereas an empty or blank text counts as no search and gives every
    // row.
    const std::vector<Case> cases = {
        {"cafe", {UTTERANCES[0]}},
        {"CAFÉ crème zoe", {UTTERANCES[0]}},
        {"unicode TEXT nono", {UTTERANCES[5]}},
        {"invoice", {UTTERANCES[8], UTTERANCES[2], UTTERANCES[1]}},
        {"anna invoice", {UTTERANCES[1]}},  // every word, in any order
        {"invoice bob", {}},
        {"invo", {UTTERANCES[8], UTTERANCES[2], UTTERANCES[1]}},  // the word being typed
        {"invo ", {}},                                            // a finished word
        {"in", {UTTERANCES[8], UTTERANCES[2], UTTERANCES[1]}},
        {"i", {}},                                // one letter is a word, no prefix
        {"\"draft\"", {UTTERANCES[2]}},           // quotes are text
        {"draft\" OR \"anna", {}},                // ... not syntax
        {"AND", {UTTERANCES[4], UTTERANCES[2]}},  // operators are words
        {"NOT final", {UTTERANCES[2]}},
        {"NEAR(enough)", {UTTERANCES[3]}},
        {"5*", {UTTERANCES[3]}},
        {"column:value", {UTTERANCES[4]}},
        {"^caret -minus", {UTTERANCES[4]}},
        {"'; DROP TABLE speech_log; --", {UTTERANCES[6]}},
        {"الفاتورة", {UTTERANCES[7]}},
        {"party 🎉", {UTTERANCES[8]}},  // emoji are no words
        {"🎉", {}},
        {"\"", {}},
        {"*", {}},
        {"!!! ???", {}},
        {"", std::vector<std::string>(UTTERANCES.rbegin(), UTTERANCES.rend())},
        {"  \t ", std::vector<std::string>(UTTERANCES.rbegin(), UTTERANCES.rend())},
    };
    for (const Case& c : cases) EXPECT_EQ(found(db, c.query), c.expected) << "[" << c.query << "]";
    // None of it was a failure, and the table is still there.
    EXPECT_EQ(log.added(), "");
    // Counted over a fresh connection, so the figure comes from the file and not from anything db
    // holds.
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM speech_log"),
              std::to_string(UTTERANCES.size()));
}

TEST_F(SpeechSearchTest, CombinesWithTheDayFilterAndPages) {
    {
        // No Database is open here. The tables and triggers are already in the file from SetUp, so
        // these rows are indexed as they are inserted.
        RawDb raw(path);
        for (int i = 0; i < 23; ++i) {
            // Odd numbers go to the 15th and even ones to the 16th. The half-second fraction makes
            // the stamps longer than the whole-second form that SetUp writes, so the day filter
            // has to cope with both.
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {"budget meeting number " + std::to_string(i),
                       (i % 2 ? "2025-03-15 09:" : "2025-03-16 09:") +
                           std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00.500000"});
        }
    }
    Database db(path);
    // 12 even rows on the 16th, 11 odd ones on the 15th.
    auto [page1, total] = db.get_speech_paginated(1, 10, std::string("2025-03-16"), "budget");
    EXPECT_EQ(total, 12);
    ASSERT_EQ(page1.size(), 10u);
    EXPECT_EQ(page1.front().speech_text, "budget meeting number 22");
    // The first page takes the even numbers from 22 down to 4, ten rows, which leaves 2 and 0 for
    // this one. The total stays 12 because it counts matches, not rows on the page.
    auto [page2, total2] = db.get_speech_paginated(2, 10, std::string("2025-03-16"), "budget");
    EXPECT_EQ(total2, 12);
    EXPECT_EQ(texts(page2),
              (std::vector<std::string>{"budget meeting number 2", "budget meeting number 0"}));
    // The words stand in another order than in the text and are not adjacent; "21" must match as a
    // whole word, "meet" as the start of "meeting".
    auto [odd, odd_total] = db.get_speech_paginated(1, 10, std::string("2025-03-15"), "21 meet");
    EXPECT_EQ(odd_total, 1);
    EXPECT_EQ(texts(odd), (std::vector<std::string>{"budget meeting number 21"}));
    // The day filter alone and the search alone are what they were.
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::string("2025-03-14")).second,
              static_cast<std::int64_t>(UTTERANCES.size()));
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "budget").second, 23);
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::string("2025-03-14"), "budget").second, 0);
}

TEST_F(SearchTest, TasksMatchTitleOrDescriptionAndActionsTheirTitle) {
    Database db(path);
    // The searched word is in the title here and in the description of the next task, so finding
    // both shows that the two columns are indexed.
    const auto t1 = db.save_task(1, std::string("Pay the invoice"), std::string("before Friday"));
    const auto t2 =
        db.save_task(1, std::string("Plan Q3"), std::string("ask Anna about the invoice"));
    db.save_task(1, std::string("Lunch"), std::nullopt);
    const auto a1 = db.save_action(1, std::string("Email the invoice"), std::string("todo"));
    db.save_action(1, std::string("Book a room"), std::string("todo"));
    const auto a3 = db.save_action(1, std::string("Invoice Zoë"), std::string("snoozed"));
    // The ids are optionals and are dereferenced below, so a failed save has to end the test here.
    ASSERT_TRUE(t1 && t2 && a1 && a3);

    auto [tasks, task_total] = db.get_tasks_paginated(1, 10, "invoice");
    EXPECT_EQ(task_total, 2);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].id, *t2);  // newest first
    EXPECT_EQ(tasks[1].id, *t1);
    EXPECT_EQ(db.get_tasks_paginated(1, 10, "friday").second, 1);
    EXPECT_EQ(db.get_tasks_paginated(1, 10).second, 3);

    auto [actions, action_total] = db.get_actions_paginated(1, 10, std::nullopt, "invoice");
    EXPECT_EQ(action_total, 2);
    auto [snoozed, snoozed_total] = db.get_actions_paginated(1, 10, std::string("snoozed"), "zoe");
    EXPECT_EQ(snoozed_total, 1);
    ASSERT_EQ(snoozed.size(), 1u);
    EXPECT_EQ(snoozed[0].id, *a3);
    // Same word as above under another status: both conditions must hold, so the match on the
    // title alone is not enough.
    EXPECT_EQ(db.get_actions_paginated(1, 10, std::string("todo"), "zoe").second, 0);

    // A status change leaves the index alone; the action is still found.
    db.update_action_status(*a1, "done", true);
    EXPECT_EQ(db.get_actions_paginated(1, 10, std::string("done"), "email").second, 1);
}

TEST_F(SearchTest, TriggersKeepTheIndexInStepWithInsertsUpdatesAndDeletes) {
    Database db(path);
    db.save_speech(std::string("first note about the garden"));
    db.save_speech(std::string("second note about the kitchen"));
    EXPECT_EQ(found(db, "note"), (std::vector<std::string>{"second note about the kitchen",
                                                           "first note about the garden"}));
    RawDb raw(path);
    // Only the first note is changed. Its old words must leave the index along with the new ones
    // coming in, which the "garden" and "roof" searches check.
    raw.exec(
        "UPDATE speech_log SET speech_text = 'first idea about the roof' WHERE speech_text "
        "LIKE 'first%'");
    // Touches every row but no indexed text. The searches and the index counts that follow must
    // come out as if it had not run.
    raw.exec("UPDATE speech_log SET ai_processed = 1");
    EXPECT_EQ(found(db, "garden"), std::vector<std::string>{});
    EXPECT_EQ(found(db, "roof"), std::vector<std::string>{"first idea about the roof"});
    raw.exec("DELETE FROM speech_log WHERE speech_text LIKE 'second%'");
    EXPECT_EQ(found(db, "about"), std::vector<std::string>{"first idea about the roof"});
    // The index holds exactly one entry per remaining row.
    EXPECT_EQ(index_count(raw, "speech_log_fts", "about"), 1);
    EXPECT_EQ(index_count(raw, "speech_log_fts", "kitchen"), 0);

    const auto task = db.save_task(1, std::string("Water plants"), std::string("daily"));
    // Changes the description and leaves the title, so the update has to be noticed for either
    // column.
    raw.query("UPDATE tasks SET description = 'weekly' WHERE id = ?1", {std::to_string(*task)});
    EXPECT_EQ(db.get_tasks_paginated(1, 10, "daily").second, 0);
    EXPECT_EQ(db.get_tasks_paginated(1, 10, "weekly").second, 1);
}

// A database made before the index: rows written straight into the tables, no index.
class ExistingDatabaseTest : public SearchTest {
  protected:
    // At one milestone per thousand rows this gives 45 of them, the ROWS / 1000 used in the counts
    // below.
    static constexpr int ROWS = 45000;  // more than two build steps

    void SetUp() override {
        // With FTS5 off the tables are created without the index or its triggers, so the inserts
        // below leave nothing indexed.
        Database old(path, {}, Database::DEFAULT_BUSY_TIMEOUT, Database::Fts5::off);
        RawDb raw(path);
        // One transaction for all rows; otherwise each of the 45000 inserts would be a commit of
        // its own.
        raw.exec("BEGIN");
        for (int i = 1; i <= ROWS; ++i) {
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {"common word" + std::to_string(i) + (i % 1000 == 0 ? " milestone" : ""),
                       "2024-05-01 08:00:00"});
        }
        raw.exec("INSERT INTO tasks (title, description) VALUES ('Old task', 'from before')");
        raw.exec("INSERT INTO actions (title) VALUES ('Old action')");
        raw.exec("COMMIT");
    }
};

TEST_F(ExistingDatabaseTest, IndexIsBuiltInTheBackgroundWhileUtterancesAreSaved) {
    Database db(path);
    ASSERT_TRUE(db.search_available());
    EXPECT_TRUE(db.search_index_pending());
    // Written by the builder thread and read by the saving loop, hence atomic.
    std::atomic<bool> building{true};
    std::thread builder([&] {
        db.build_search_index();
        building = false;
    });
    // Dictation goes on meanwhile, and every save lands.
    int saved = 0;
    // Saves for as long as the build runs, and at least 20 times even if the build finishes first,
    // so saved is never too small to mean something.
    while (building || saved < 20) {
        db.save_speech("new milestone utterance " + std::to_string(saved++));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joined before the checks, so that they look at a finished build and no thread is left using
    // db.
    builder.join();
    EXPECT_FALSE(db.search_index_pending());
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM speech_log"), std::to_string(ROWS + saved));
    // Each row indexed exactly once: the old ones by the build, the new ones by the trigger.
    EXPECT_EQ(index_count(raw, "speech_log_fts", "common"), ROWS);
    EXPECT_EQ(index_count(raw, "speech_log_fts", "utterance"), saved);
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "milestone").second,
              ROWS / 1000 + saved);
    // The numbers stop at 45000, so although the last word matches as a prefix, no longer number
    // begins with 44999 and one row remains.
    EXPECT_EQ(found(db, "word44999"), std::vector<std::string>{"common word44999"});
    EXPECT_EQ(db.get_tasks_paginated(1, 10, "before").second, 1);
    EXPECT_EQ(db.get_actions_paginated(1, 10, std::nullopt, "old").second, 1);
    const std::string said = log.added();
    EXPECT_NE(said.find("INFO - Building the search index of speech_log: "), std::string::npos)
        << said;
    EXPECT_NE(said.find("INFO - Search index of speech_log built in "), std::string::npos) << said;
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
}

TEST_F(ExistingDatabaseTest, AStoppedBuildResumesWhereItStopped) {
    {
        Database db(path);
        int asked = 0;
        // The first question gets 1 > 1, false, and the second 2 > 1, true, so the build goes on
        // once and is then told to stop.
        db.build_search_index([&] { return ++asked > 1; });  // one step, then stop
        EXPECT_TRUE(db.search_index_pending());
        RawDb raw(path);
        const std::int64_t partial = index_count(raw, "speech_log_fts", "common");
        EXPECT_GT(partial, 0);
        EXPECT_LT(partial, ROWS);
        // Saved while old rows are still missing from the index. The resumed build must neither
        // lose this row nor count it twice.
        db.save_speech(std::string("common talk during the pause"));
    }
    // A new object knows nothing of the first one's progress, so what is left to do has to be read
    // from the file.
    Database db(path);  // a later start
    EXPECT_TRUE(db.search_index_pending());
    db.build_search_index();
    EXPECT_FALSE(db.search_index_pending());
    RawDb raw(path);
    EXPECT_EQ(index_count(raw, "speech_log_fts", "common"), ROWS + 1);
    EXPECT_EQ(found(db, "talk"), std::vector<std::string>{"common talk during the pause"});
}

TEST_F(SearchTest, WithoutFts5TheStoreWorksAndSaysSoOnce) {
    {
        Database with(path);  // an earlier start with FTS5
        with.save_speech(std::string("indexed before"));
    }
    log.mark();
    // Fts5::off stands in for an SQLite without the module, on a file whose triggers still write
    // to the index.
    Database without(path, {}, Database::DEFAULT_BUSY_TIMEOUT, Database::Fts5::off);
    EXPECT_FALSE(without.search_available());
    EXPECT_FALSE(without.search_index_pending());
    const std::string said = log.added();
    EXPECT_NE(said.find("WARNING - Full-text search is off: this SQLite has no FTS5 module"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    // The earlier start's triggers are gone, so that no insert needs the missing module.
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "0");

    log.mark();
    without.save_speech(std::string("said without the index"));
    without.save_task(1, std::string("Task without"), std::nullopt);
    EXPECT_EQ(without.get_speech_paginated(1, 10).second, 2);
    // A search finds nothing (it cannot), and says nothing more.
    EXPECT_EQ(without.get_speech_paginated(1, 10, std::nullopt, "said"),
              (std::pair<std::vector<SpeechLogRow>, std::int64_t>{}));
    EXPECT_EQ(without.get_tasks_paginated(1, 10, "task").second, 0);
    EXPECT_EQ(without.get_actions_paginated(1, 10, std::nullopt, "x").second, 0);
    EXPECT_EQ(log.added(), "");

    // Back with FTS5: the index is rebuilt and knows the rows of the interlude.
    Database again(path);
    // Rows were saved while no trigger existed, so the index left from the first start cannot be
    // taken as complete.
    EXPECT_TRUE(again.search_index_pending());
    again.build_search_index();
    EXPECT_EQ(found(again, "said"), std::vector<std::string>{"said without the index"});
    EXPECT_EQ(found(again, "indexed"), std::vector<std::string>{"indexed before"});
    // The uppercase OR is FTS5 syntax here, unlike in a search text. One row per word gives 2, so
    // the row indexed at the first start is not in twice.
    EXPECT_EQ(index_count(raw, "speech_log_fts", "indexed OR said"), 2);
    EXPECT_EQ(again.get_tasks_paginated(1, 10, "without").second, 1);
}

TEST_F(SearchTest, ANewDatabaseNeedsNoBuild) {
    Database db(path);
    EXPECT_TRUE(db.search_available());
    EXPECT_FALSE(db.search_index_pending());
    RawDb raw(path);
    // The exact number of triggers in the whole file, so adding or dropping one in the schema
    // means changing it here.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
}

}  // namespace
}  // namespace zuxa::test
