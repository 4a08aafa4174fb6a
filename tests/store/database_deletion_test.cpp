// Deleting utterances: by day, by range, one row; the search entries go with the rows, the
// tasks stay, and a failure deletes nothing.
#include "store_test_support.h"

namespace zuxa::test {
namespace {

class DeletionTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");

    // Rows written as they are, with the given timestamps (the text is the timestamp's own
    // word, so that a search finds each one by it).
    static void insert(RawDb& raw, const std::vector<std::optional<std::string>>& timestamps) {
        for (const auto& t : timestamps) {
            if (t) {
                raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                          {"note from " + *t, *t});
            } else {
                raw.exec(
                    "INSERT INTO speech_log (speech_text, timestamp) VALUES ('undated', NULL)");
            }
        }
    }
    static std::vector<std::string> stamps(RawDb& raw) {
        std::vector<std::string> out;
        for (const auto& row : raw.query("SELECT timestamp FROM speech_log ORDER BY id"))
            out.push_back(row[0].value_or("<null>"));
        return out;
    }
    // The entries the index gives for `word`, and FTS5's own check of index against rows.
    static std::int64_t index_count(RawDb& raw, const std::string& word) {
        return std::stoll(raw.scalar(
            "SELECT COUNT(*) FROM speech_log_fts WHERE speech_log_fts MATCH ?1", {word}));
    }
    static void expect_index_matches_rows(RawDb& raw) {
        EXPECT_NO_THROW(raw.exec(
            "INSERT INTO speech_log_fts (speech_log_fts, rank) VALUES ('integrity-check', 1)"));
    }
};

TEST_F(DeletionTest, KeepingTimeCutsAtTheStartOfTheFirstKeptDay) {
    Database db(path);
    RawDb raw(path);
    insert(raw,
           {"2026-03-09 00:00:00", "2026-03-09 23:59:59.999999", "2026-03-10 00:00:00",
            "2026-03-10 00:00:00.000001", "2026-03-11 12:00:00", "", "not a time", std::nullopt});
    raw.exec("UPDATE speech_log SET ai_processed = 1 WHERE id = 1");
    const SpeechDeletion done = db.delete_speech_before("2026-03-10");
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.rows, 2);
    EXPECT_EQ(done.unprocessed, 1);
    // A row whose time reads as no day is never one of those to go.
    EXPECT_EQ(stamps(raw),
              (std::vector<std::string>{"2026-03-10 00:00:00", "2026-03-10 00:00:00.000001",
                                        "2026-03-11 12:00:00", "", "not a time", "<null>"}));
    EXPECT_EQ(db.delete_speech_before("2026-03-10").rows, 0);
    // A day that is no day deletes nothing.
    EXPECT_EQ(db.delete_speech_before("2026-13-40").rows, 0);
    EXPECT_EQ(db.delete_speech_before("").rows, 0);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM speech_log"), "6");
}

TEST_F(DeletionTest, SearchEntriesGoWithTheRowsAndTasksStay) {
    FakeClock clock;
    Database db(path, clock.as_clock());
    clock.set(local_time(2026, 3, 1, 9, 0, 0));
    db.save_speech(std::string("invoice for the old garden"));
    clock.set(local_time(2026, 3, 2, 9, 0, 0));
    db.save_speech(std::string("invoice for the new roof"));
    RawDb raw(path);
    const std::string old_id =
        raw.scalar("SELECT id FROM speech_log WHERE speech_text LIKE '%old%'");
    const auto task = db.save_task(std::stoll(old_id), std::string("Pay the garden invoice"),
                                   std::string("from the old note"));
    ASSERT_TRUE(task);
    ASSERT_TRUE(db.save_action(std::stoll(old_id), std::string("Send the garden invoice")));
    ASSERT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "invoice").second, 2);

    ASSERT_EQ(db.delete_speech_before("2026-03-02").rows, 1);
    EXPECT_EQ(index_count(raw, "garden"), 0);
    EXPECT_EQ(index_count(raw, "invoice"), 1);
    expect_index_matches_rows(raw);
    const auto [rows, total] = db.get_speech_paginated(1, 10, std::nullopt, "invoice");
    EXPECT_EQ(total, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].speech_text, "invoice for the new roof");
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "gard").second, 0);
    // The task and its action stay, found by their own words.
    EXPECT_EQ(db.get_tasks_paginated(1, 10, "garden").second, 1);
    EXPECT_EQ(db.get_actions_paginated(1, 10, std::nullopt, "garden").second, 1);
    EXPECT_EQ(raw.scalar("SELECT speech_log_id FROM tasks"), old_id);
    // A new row never takes the old one's id.
    db.save_speech(std::string("after the deletion"));
    EXPECT_GT(std::stoll(raw.scalar("SELECT MAX(id) FROM speech_log")), std::stoll(old_id) + 1);
}

TEST_F(DeletionTest, DayRangesAreInclusiveAndADryRunOnlyCounts) {
    Database db(path);
    RawDb raw(path);
    insert(raw, {"2026-02-28 23:59:59", "2026-03-01 00:00:00", "2026-03-01 18:30:00",
                 "2026-03-02 23:59:59.999999", "2026-03-03 00:00:00", "", std::nullopt});
    struct Case {
        std::string from, to;
        std::int64_t rows;
    };
    const std::vector<Case> cases = {
        {"2026-03-01", "2026-03-01", 2}, {"2026-03-01", "2026-03-02", 3},
        {"2026-02-28", "2026-03-03", 5}, {"2026-03-04", "2026-12-31", 0},
        {"2026-03-02", "2026-03-01", 0},  // an empty range
        {"0000-01-01", "9999-12-31", 5},  // every dated row, the undated ones never
        {"2026-3-1", "2026-03-01", 0},    // no day in the stored form: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " .. " + c.to);
        const SpeechDeletion counted = db.delete_speech_days(c.from, c.to, true);
        ASSERT_TRUE(counted.ok());
        EXPECT_EQ(counted.rows, c.rows);
        EXPECT_EQ(counted.unprocessed, c.rows);
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM speech_log"), "7");
    }
    const SpeechDeletion done = db.delete_speech_days("2026-03-01", "2026-03-02");
    EXPECT_EQ(done.rows, 3);
    EXPECT_EQ(stamps(raw), (std::vector<std::string>{"2026-02-28 23:59:59", "2026-03-03 00:00:00",
                                                     "", "<null>"}));
    expect_index_matches_rows(raw);
}

TEST_F(DeletionTest, OneRowByItsId) {
    Database db(path);
    db.save_speech(std::string("keep this one"));
    db.save_speech(std::string("delete this one"));
    RawDb raw(path);
    const std::int64_t id =
        std::stoll(raw.scalar("SELECT id FROM speech_log WHERE speech_text "
                              "= 'delete this one'"));
    EXPECT_EQ(db.delete_speech_row(id).rows, 1);
    const SpeechDeletion again = db.delete_speech_row(id);
    EXPECT_TRUE(again.ok());  // gone already
    EXPECT_EQ(again.rows, 0);
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "this").second, 1);
    EXPECT_EQ(raw.scalar("SELECT speech_text FROM speech_log"), "keep this one");
    expect_index_matches_rows(raw);
}

TEST_F(DeletionTest, ALockHeldElsewhereDeletesNothingAndSaysSo) {
    Database db(path, {}, std::chrono::milliseconds(50));
    RawDb raw(path);
    insert(raw, {"2026-03-01 10:00:00"});
    RawDb other(path);
    other.exec("BEGIN IMMEDIATE");
    log.mark();
    const SpeechDeletion done = db.delete_speech_days("2026-03-01", "2026-03-01");
    EXPECT_FALSE(done.ok());
    EXPECT_TRUE(done.locked);
    EXPECT_EQ(done.rows, 0);
    EXPECT_TRUE(db.delete_speech_row(1).locked);
    other.exec("ROLLBACK");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM speech_log"), "1");
    EXPECT_NE(log.added().find("deleting utterances of days"), std::string::npos);
}

// A database from before the index: rows written without it, indexed by a build that runs in
// steps; a deletion between two steps takes out what the build indexed so far.
TEST_F(DeletionTest, ADeletionDuringTheIndexBuildLeavesNoEntryBehind) {
    constexpr int ROWS = 6000;  // more than two build steps
    {
        Database old(path, {}, Database::DEFAULT_BUSY_TIMEOUT, Database::Fts5::off);
        RawDb raw(path);
        raw.exec("BEGIN");
        for (int i = 1; i <= ROWS; ++i) {
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {"common word" + std::to_string(i),
                       i % 2 == 0 ? "2024-05-01 08:00:00" : "2024-06-01 08:00:00"});
        }
        raw.exec("COMMIT");
    }
    Database db(path);
    int asked = 0;
    db.build_search_index([&] { return ++asked > 1; });  // one step, then stop
    ASSERT_TRUE(db.search_index_pending());
    ASSERT_EQ(db.delete_speech_before("2024-06-01").rows, ROWS / 2);
    db.build_search_index();
    ASSERT_FALSE(db.search_index_pending());
    RawDb raw(path);
    EXPECT_EQ(index_count(raw, "common"), ROWS / 2);
    expect_index_matches_rows(raw);
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "word6000 ").second, 0);
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "word5999 ").second, 1);
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "word2 ").second, 0);
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "word1 ").second, 1);
}

}  // namespace
}  // namespace zuxa::test
