// The batch writes of one AI run (an extraction's tasks and actions, the processed marks) and the
// priority lookup of the actions tab, on real SQLite files.
#include <map>

#include "store_test_support.h"

namespace zuxa::test {
namespace {

class BatchTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");
    Database db{path};

    std::int64_t raw_speech(const std::string& text) {
        RawDb raw(path);
        raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, '2024-01-01')",
                  {text});
        return sqlite3_last_insert_rowid(raw.handle());
    }
    std::string processed_flags() {
        return RawDb(path).scalar("SELECT group_concat(ai_processed, '') FROM speech_log");
    }
};

ExtractedTask task(std::optional<std::string> title, std::vector<ExtractedAction> actions = {}) {
    ExtractedTask t;
    t.title = std::move(title);
    t.description = "about " + t.title.value_or("nothing");
    t.priority = "high";
    t.status = "in_progress";
    t.category = "Development";
    t.due_date = "2026-05-12";
    t.actions = std::move(actions);
    return t;
}

ExtractedAction action(std::optional<std::string> title) {
    return ExtractedAction{std::move(title), "todo", "May 12"};
}

TEST_F(BatchTest, FailingItemsInTheMiddleLeaveTheOthersStored) {
    const std::vector<ExtractedTask> batch = {
        task("first", {action("a1"), action(std::nullopt), action("a3")}),
        task(std::nullopt, {action("of the failed task")}),
        task("third"),
    };
    const auto saved = db.save_extraction(42, batch);
    ASSERT_TRUE(saved);
    // A failed insert uses up no id, so the stored items number on without gaps.
    const std::vector<SavedTaskIds> want = {
        {1, {1, std::nullopt, 2}},
        {std::nullopt, {3}},
        {2, {}},
    };
    EXPECT_EQ(*saved, want);

    const std::string added = log.added();
    EXPECT_NE(added.find(" - ERROR - Exception in saving task:\n"), std::string::npos) << added;
    EXPECT_NE(added.find("NOT NULL constraint failed: tasks.title"), std::string::npos) << added;
    EXPECT_NE(added.find(" - ERROR - Exception in saving action:\n"), std::string::npos) << added;
    EXPECT_NE(added.find("NOT NULL constraint failed: actions.title"), std::string::npos) << added;

    RawDb raw(path);
    EXPECT_EQ(raw.query("SELECT id, speech_log_id, title, description, priority, status, category, "
                        "due_date, completed FROM tasks ORDER BY id"),
              (std::vector<RawDb::Row>{{"1", "42", "first", "about first", "high", "in_progress",
                                        "Development", "2026-05-12", "0"},
                                       {"2", "42", "third", "about third", "high", "in_progress",
                                        "Development", "2026-05-12", "0"}}));
    EXPECT_EQ(raw.query("SELECT id, speech_log_id, title, status, due_date, completed FROM actions "
                        "ORDER BY id"),
              (std::vector<RawDb::Row>{{"1", "42", "a1", "todo", "May 12", "0"},
                                       {"2", "42", "a3", "todo", "May 12", "0"},
                                       {"3", "42", "of the failed task", "todo", "May 12", "0"}}));
    // Committed, and the connection let go: another writer gets in at once.
    raw.exec("BEGIN IMMEDIATE");
    raw.exec("ROLLBACK");
}

TEST_F(BatchTest, FailureThatEndsTheTransactionStoresNothing) {
    {
        // RAISE(ROLLBACK) stands for the failures (full disk, I/O error) on which SQLite rolls
        // back the whole transaction, not just the failed statement.
        RawDb raw(path);
        raw.exec(
            "CREATE TRIGGER boom BEFORE INSERT ON actions WHEN NEW.title = 'boom' "
            "BEGIN SELECT RAISE(ROLLBACK, 'the disk is gone'); END");
    }
    const auto saved = db.save_extraction(
        7, {task("before", {action("kept?")}), task("with boom", {action("boom")}), task("after")});
    EXPECT_FALSE(saved);
    const std::string added = log.added();
    EXPECT_NE(added.find(" - ERROR - Exception in saving action:\n"), std::string::npos) << added;
    EXPECT_NE(added.find("the disk is gone"), std::string::npos) << added;
    // Neither the items before the failure nor those after it (which would otherwise have run
    // outside any transaction) are left behind.
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks"), "0");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM actions"), "0");

    // An empty extraction touches nothing and succeeds.
    const auto none = db.save_extraction(7, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BatchTest, MarkingAListOfRows) {
    struct Case {
        const char* trigger;  // raised when row 2 is updated; empty for none
        const char* flags;    // ai_processed of rows 1..4 afterwards
    };
    const std::vector<Case> cases = {
        {"", "1110"},
        // One row refused: that one stays unmarked, the others are marked.
        {"RAISE(ABORT, 'row refused')", "1010"},
        // The transaction lost: no row is marked, so every row is sent again later.
        {"RAISE(ROLLBACK, 'row refused')", "0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        RawDb raw(path);
        raw.exec("DELETE FROM speech_log; DELETE FROM sqlite_sequence; DROP TRIGGER IF EXISTS t");
        for (const char* text : {"one", "two", "three", "four"}) raw_speech(text);
        if (*c.trigger != '\0') {
            raw.exec(std::string("CREATE TRIGGER t BEFORE UPDATE ON speech_log WHEN NEW.id = 2 "
                                 "BEGIN SELECT ") +
                     c.trigger + "; END");
        }
        log.mark();
        db.mark_logs_processed({1, 2, 3, 987654});
        EXPECT_EQ(processed_flags(), c.flags);
        const std::string added = log.added();
        if (*c.trigger != '\0') {
            EXPECT_NE(added.find(" - ERROR - Exception in marking log as processed:\n"),
                      std::string::npos)
                << added;
            EXPECT_NE(added.find("row refused"), std::string::npos) << added;
        } else {
            EXPECT_EQ(added.find("Exception"), std::string::npos) << added;
        }
    }
    log.mark();
    db.mark_logs_processed({});
    EXPECT_EQ(log.added().find("Exception"), std::string::npos);
}

TEST_F(BatchTest, AnExtractionMarksItsRowsInTheSameTransaction) {
    struct Case {
        const char* trigger;  // raised when row 2 is marked; empty for none
        bool stored;
        const char* flags;  // ai_processed of rows 1..4 afterwards
    };
    // A row that cannot be marked takes the answer with it: stored with unmarked rows, the
    // answer would be stored again by the next run.
    const std::vector<Case> cases = {
        {"", true, "1110"},
        {"RAISE(ABORT, 'row refused')", false, "0000"},
        {"RAISE(ROLLBACK, 'row refused')", false, "0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        RawDb raw(path);
        raw.exec(
            "DELETE FROM speech_log; DELETE FROM tasks; DELETE FROM actions; "
            "DELETE FROM sqlite_sequence; DROP TRIGGER IF EXISTS t");
        for (const char* text : {"one", "two", "three", "four"}) raw_speech(text);
        if (*c.trigger != '\0') {
            raw.exec(std::string("CREATE TRIGGER t BEFORE UPDATE ON speech_log WHEN NEW.id = 2 "
                                 "BEGIN SELECT ") +
                     c.trigger + "; END");
        }
        log.mark();
        const auto saved = db.save_extraction(1, {task("first", {action("a1")})}, {1, 2, 3});
        EXPECT_EQ(saved.has_value(), c.stored);
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks"), c.stored ? "1" : "0");
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM actions"), c.stored ? "1" : "0");
        EXPECT_EQ(processed_flags(), c.flags);
        if (!c.stored) {
            const std::string added = log.added();
            EXPECT_NE(added.find(" - ERROR - Exception in marking log as processed:\n"),
                      std::string::npos)
                << added;
            EXPECT_NE(added.find("row refused"), std::string::npos) << added;
        }
    }

    // Rows alone (an answer without tasks) are marked too.
    RawDb raw(path);
    raw.exec("DROP TRIGGER t");
    ASSERT_TRUE(db.save_extraction(1, {}, {4}));
    EXPECT_EQ(processed_flags(), "0001");
}

// The rule the actions tab used to apply itself: the priority of the first task in
// get_all_tasks order with the log id.
std::map<std::int64_t, std::string> by_all_tasks(Database& db,
                                                 const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, std::string> out;
    for (const TaskRecord& t : db.get_all_tasks()) {
        if (!t.speech_log_id) continue;
        if (std::find(ids.begin(), ids.end(), *t.speech_log_id) == ids.end()) continue;
        out.try_emplace(*t.speech_log_id, t.priority);
    }
    return out;
}

TEST_F(BatchTest, PrioritiesFollowTheFirstTaskInListOrder) {
    {
        RawDb raw(path);
        raw.exec(R"(INSERT INTO tasks (id, speech_log_id, title, priority, created_at) VALUES
            (1, 7, 'older', 'low', '2025-03-14 10:00:00'),
            (2, 7, 'newer, same second as 3', 'High', '2025-03-14 11:00:00'),
            (3, 7, 'newer, higher id', 'urgent', '2025-03-14 11:00:00'),
            (4, 7, 'highest id but oldest', 'high', '2025-03-14 09:00:00'),
            (5, 8, 'null priority wins', NULL, '2025-03-14 12:00:00'),
            (6, 8, 'older', 'low', '2025-03-14 08:00:00'),
            (7, 9, 'empty priority', '', '2025-03-14 08:00:00'),
            (8, NULL, 'no log', 'high', '2025-03-14 13:00:00'),
            (9, 11, 'not asked for', 'low', '2025-03-14 13:00:00'),
            (10, 12, 'a', 'low', '2025-03-14 13:00:00'),
            (11, 12, 'b', 'high', '2025-03-14 13:00:00'))");
    }
    const std::vector<std::int64_t> ids = {7, 8, 9, 10, 12, 7, 0};
    const std::map<std::int64_t, std::string> want = {
        {7, "urgent"}, {8, "medium"}, {9, "medium"}, {12, "high"}};
    EXPECT_EQ(by_all_tasks(db, ids), want);  // the fixture means what it says
    EXPECT_EQ(db.get_task_priorities(ids), want);
    EXPECT_TRUE(db.get_task_priorities({}).empty());
    EXPECT_TRUE(db.get_task_priorities({10, 99}).empty());

    // More ids than one statement takes at a time.
    {
        RawDb raw(path);
        raw.exec("BEGIN");
        for (int i = 0; i < 1500; ++i) {
            raw.exec("INSERT INTO tasks (speech_log_id, title, priority, created_at) VALUES (" +
                     std::to_string(100 + i % 1300) + ", 't', 'p" + std::to_string(i) +
                     "', '2025-03-15 0" + std::to_string(i % 10) + ":00:00')");
        }
        raw.exec("COMMIT");
    }
    std::vector<std::int64_t> many;
    for (std::int64_t id = 1; id <= 1450; ++id) many.push_back(id);
    const auto got = db.get_task_priorities(many);
    EXPECT_EQ(got.size(), 1300u + 5u);  // 100..1399 and 7, 8, 9, 11, 12
    EXPECT_EQ(got, by_all_tasks(db, many));
    EXPECT_EQ(log.added().find("Exception"), std::string::npos);
}

}  // namespace
}  // namespace zuxa::test
