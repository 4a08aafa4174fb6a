// Speech-log reads for the AI, tasks, actions and scheduled runs.
#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "store_test_support.h"

namespace zuxa::test {
namespace {

// Exercises the speech-log, task, action and scheduled-run operations against a database file in a
// temporary directory. Rows that need exact timestamps, NULLs or flags go in through a separate
// raw connection to the same path, and raw queries also check what was really stored. A failed
// operation does not throw: it returns a neutral value and writes to the log, so tests call mark()
// before the step and look at added() after it. The fixture is built anew for each test, which is
// why exact ids and row counts can be expected.
class TasksTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    FakeClock clock;
    std::string path = dir.file("zuxa.db");
    // Declared last because it is built from path and clock, and so it is also destroyed before
    // them.
    Database db{path, clock.as_clock()};

    // Writes the row past Database, so that a test can choose the timestamp and the processed flag
    // itself. Text and timestamp are bound as parameters; only the integer flag is joined into the
    // SQL.
    std::int64_t raw_speech(const std::string& text, const std::string& timestamp,
                            int processed = 0) {
        RawDb raw(path);
        raw.query("INSERT INTO speech_log (speech_text, timestamp, ai_processed) VALUES (?1, ?2, " +
                      std::to_string(processed) + ")",
                  {text, timestamp});
        // SQLite keeps the last row id per connection, so it has to be read from the same
        // connection that did the insert.
        return sqlite3_last_insert_rowid(raw.handle());
    }
};

// Keeps the row order, so one comparison checks both which rows came back and how they were
// sorted.
std::vector<std::string> texts(const std::vector<SpeechLogRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.speech_text);
    return out;
}

// ---- Speech-log reads ----

TEST_F(TasksTest, UnprocessedLogsOldestFirstSkippingEmptyAndProcessed) {
    // Rows go in out of time order, so insertion order cannot pass for the expected one. "b" and
    // "c" share a second, and the fraction .5 puts "c" after "b".
    raw_speech("c", "2024-01-01 12:00:00.5");
    raw_speech("", "2024-01-01 09:00:00");
    raw_speech("done", "2024-01-01 08:00:00", 1);
    raw_speech("a", "2024-01-01 10:00:00");
    raw_speech("b", "2024-01-01 12:00:00");
    EXPECT_EQ(texts(db.get_unprocessed_logs()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(texts(db.get_unprocessed_logs(1)), (std::vector<std::string>{"a"}));
    // at(0) throws if the result is empty, which fails the test instead of reading past the end.
    const auto first = db.get_unprocessed_logs(1).at(0);
    db.mark_log_processed(first.id);
    db.mark_log_processed(987654);  // no such row: nothing happens
    EXPECT_EQ(texts(db.get_unprocessed_logs()), (std::vector<std::string>{"b", "c"}));
    // Two flags are set: the row inserted as processed and "a", marked above. The unknown id added
    // nothing.
    EXPECT_EQ(RawDb(path).scalar("SELECT SUM(ai_processed) FROM speech_log"), "2");
    EXPECT_EQ(log.added().find("Exception"), std::string::npos);
}

// The start belongs to the range and the end does not, so neighbouring windows neither share nor
// lose a row. 11:59:59.999999 falls in the 09:00 to 12:00 window, while 12:00:00 and
// 12:00:00.250000 both fall in the next one.
TEST_F(TasksTest, TimeRangeIsHalfOpenForBothStoredForms) {
    raw_speech("09:00", "2024-06-01 09:00:00");
    raw_speech("11:59 frac", "2024-06-01 11:59:59.999999");
    raw_speech("12:00", "2024-06-01 12:00:00");
    raw_speech("12:00 frac", "2024-06-01 12:00:00.250000");
    // This row may show up only when unprocessed_only is false; the empty one after it must not
    // show up in either mode.
    raw_speech("processed", "2024-06-01 10:00:00", 1);
    raw_speech("", "2024-06-01 10:30:00");
    raw_speech("15:00", "2024-06-01 15:00:00");
    struct Case {
        std::string start, end;
        bool unprocessed_only;
        std::vector<std::string> want;
    };
    // The last case has equal bounds and expects nothing, although a row sits at exactly 15:00:00:
    // the excluded end wins over the included start.
    const std::vector<Case> cases = {
        {"2024-06-01 09:00:00", "2024-06-01 12:00:00", true, {"09:00", "11:59 frac"}},
        {"2024-06-01 09:00:00", "2024-06-01 12:00:00", false, {"09:00", "processed", "11:59 frac"}},
        {"2024-06-01 12:00:00", "2024-06-01 15:00:00", true, {"12:00", "12:00 frac"}},
        {"2024-06-01 00:00:00",
         "2024-06-02 00:00:00",
         true,
         {"09:00", "11:59 frac", "12:00", "12:00 frac", "15:00"}},
        {"2024-06-01 15:00:00", "2024-06-01 15:00:00", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + " .. " + c.end);
        EXPECT_EQ(texts(db.get_logs_from_time_range(c.start, c.end, c.unprocessed_only)), c.want);
    }
}

// ---- Tasks ----

TEST_F(TasksTest, TaskPagesNewestFirst) {
    for (int i = 1; i <= 25; ++i) {
        // The ids must run from 1 to 25, because the update below computes each creation time from
        // the id.
        ASSERT_EQ(db.save_task(std::nullopt, "task " + std::to_string(i), "d"), i);
    }
    {
        // Distinct creation times, so the newest-first order is by created_at.
        RawDb raw(path);
        // Task 1 gets 00:25 and task 25 gets 00:01, so newest first means ascending ids here. A
        // query that sorted by descending id instead of created_at would fail.
        raw.exec(
            "UPDATE tasks SET created_at = datetime('2024-01-01 00:00:00', '+' || (26 - id) "
            "|| ' minutes')");
    }
    auto titles = [](const std::vector<TaskRecord>& tasks) {
        std::vector<std::string> out;
        for (const auto& t : tasks) out.push_back(t.title);
        return out;
    };
    // Builds the expected titles of one page: want(11, 10) gives "task 11" to "task 20", and a
    // count of 0 gives an empty list.
    auto want = [](int from, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back("task " + std::to_string(from + i));
        return out;
    };
    // Task 1 was stamped latest by the update above.
    struct Case {
        std::int64_t page;
        int from, count;
    };
    // With 25 rows and 10 to a page, page 3 skips 20 and holds the last 5. Page 4 is past the end:
    // no rows, but the total is still 25. Pages 0 and -1 read as page 1.
    for (const auto& c : std::vector<Case>{
             {1, 1, 10}, {2, 11, 10}, {3, 21, 5}, {4, 0, 0}, {0, 1, 10}, {-1, 1, 10}}) {
        SCOPED_TRACE(c.page);
        auto [tasks, total] = db.get_tasks_paginated(c.page, 10);
        EXPECT_EQ(total, 25);
        EXPECT_EQ(titles(tasks), want(c.from, c.count));
    }
    EXPECT_EQ(titles(db.get_all_tasks()), want(1, 25));
}

// An absent value and an empty string must read back as the same default, while a given value
// comes back unchanged. An absent due date reads as an empty string.
TEST_F(TasksTest, TaskReadSideDefaults) {
    using O = std::optional<std::string>;
    struct Case {
        O priority, status, category, due;
        std::string want_priority, want_status, want_category, want_due;
    };
    const std::vector<Case> cases = {
        {O{}, O{}, O{}, O{}, "medium", "pending", "Work", ""},
        {O{""}, O{""}, O{""}, O{""}, "medium", "pending", "Work", ""},
        {O{"high"}, O{"in_progress"}, O{"Personal"}, O{"2024-07-01"}, "high", "in_progress",
         "Personal", "2024-07-01"},
    };
    for (const auto& c : cases) {
        // No speech row with id 7 exists in this test; the save must succeed all the same and keep
        // the number.
        ASSERT_TRUE(db.save_task(7, "t", std::nullopt, c.priority, c.status, c.category, c.due));
    }
    auto tasks = db.get_all_tasks();
    ASSERT_EQ(tasks.size(), cases.size());
    // The saves can fall in the same second and then share a created_at, so the returned order is
    // not fixed. Sorting by id lines up tasks[i] with cases[i].
    std::sort(tasks.begin(), tasks.end(), [](auto& a, auto& b) { return a.id < b.id; });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tasks[i].priority, cases[i].want_priority);
        EXPECT_EQ(tasks[i].status, cases[i].want_status);
        EXPECT_EQ(tasks[i].category, cases[i].want_category);
        EXPECT_EQ(tasks[i].due, cases[i].want_due);
        // The description has no default, so it stays absent, unlike the four fields above.
        EXPECT_EQ(tasks[i].description, std::nullopt);
        EXPECT_EQ(tasks[i].speech_log_id, 7);
        EXPECT_FALSE(tasks[i].completed);
    }
    // The engine's UTC stamp, "YYYY-MM-DD HH:MM:SS".
    RawDb raw(path);
    // Comparing created_at with datetime(created_at) holds only for text already in that exact
    // form. The minute on either side allows for the time the test takes, and "3" means every
    // saved task passed.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks WHERE created_at = datetime(created_at) AND "
                         "created_at BETWEEN datetime('now', '-1 minute') AND datetime('now', "
                         "'+1 minute')"),
              "3");
    EXPECT_EQ(tasks[0].created_at, *raw.query("SELECT created_at FROM tasks WHERE id = 1")[0][0]);
}

TEST_F(TasksTest, CompletedReadsFalseForZeroAndNullTrueForOtherNumbers) {
    {
        // save_task takes no completed flag, so NULL and 2 can only be stored through raw SQL. The
        // block closes this connection before the reads start.
        RawDb raw(path);
        raw.exec(
            "INSERT INTO tasks (title, completed) VALUES ('zero', 0), ('null', NULL), "
            "('one', 1), ('two', 2)");
        raw.exec(
            "INSERT INTO actions (title, completed, status, speech_log_id) VALUES ('a0', 0, "
            "NULL, NULL), ('anull', NULL, '', 3), ('a5', 5, 'done', 4)");
    }
    // Keyed by title, since rows inserted by one statement have no creation order to rely on.
    std::map<std::string, bool> got;
    for (const auto& t : db.get_all_tasks()) got[t.title] = t.completed;
    EXPECT_EQ(got, (std::map<std::string, bool>{
                       {"zero", false}, {"null", false}, {"one", true}, {"two", true}}));
    std::map<std::string, ActionRecord> actions;
    for (const auto& a : db.get_actions_paginated(1, 10).first) actions[a.title] = a;
    EXPECT_FALSE(actions.at("a0").completed);
    EXPECT_FALSE(actions.at("anull").completed);
    EXPECT_TRUE(actions.at("a5").completed);
    EXPECT_EQ(actions.at("a0").status, "todo");
    EXPECT_EQ(actions.at("anull").status, "todo");
    EXPECT_EQ(actions.at("a5").status, "done");
    EXPECT_EQ(actions.at("a0").speech_log_id, std::nullopt);
    EXPECT_EQ(actions.at("anull").speech_log_id, 3);
}

// An absent title reaches the table as NULL and breaks its NOT NULL rule, which makes the insert
// fail inside the engine.
TEST_F(TasksTest, FailedInsertIsLoggedAndLeavesNothingBehind) {
    log.mark();
    EXPECT_EQ(db.save_task(1, std::nullopt, "no title"), std::nullopt);
    EXPECT_EQ(db.save_action(1, std::nullopt), std::nullopt);
    const std::string added = log.added();
    // Each failure must carry the context of its own operation as well as the engine's message, so
    // that the log tells which save failed and why.
    EXPECT_NE(added.find(" - ERROR - Exception in saving task:\n"), std::string::npos) << added;
    EXPECT_NE(added.find(" - ERROR - Exception in saving action:\n"), std::string::npos) << added;
    EXPECT_NE(added.find("NOT NULL constraint failed: tasks.title"), std::string::npos) << added;
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks"), "0");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM actions"), "0");
    // Not even an id is used up.
    EXPECT_EQ(db.save_task(1, "real", std::nullopt), 1);
    EXPECT_EQ(db.save_action(1, "real"), 1);
}

// ---- Actions ----

TEST_F(TasksTest, ActionPagesWithAndWithoutStatusFilter) {
    // Multiples of 3 are snoozed: 3, 6, 9 and 12, so 4 of the 12 actions.
    for (int i = 1; i <= 12; ++i) {
        db.save_action(i, "action " + std::to_string(i), i % 3 == 0 ? "snoozed" : "todo");
    }
    auto [all, total] = db.get_actions_paginated(2, 10);
    EXPECT_EQ(total, 12);
    EXPECT_EQ(all.size(), 2u);
    // An absent filter and an empty one both mean no filter, so all 12 are counted.
    for (const std::optional<std::string>& none :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EXPECT_EQ(db.get_actions_paginated(1, 10, none).second, 12);
    }
    // The total counts all rows that match the filter, not the page: 4 in total, 3 on the first
    // page and 1 on the second.
    auto [snoozed, count] = db.get_actions_paginated(1, 3, "snoozed");
    EXPECT_EQ(count, 4);
    ASSERT_EQ(snoozed.size(), 3u);
    for (const auto& a : snoozed) EXPECT_EQ(a.status, "snoozed");
    EXPECT_EQ(db.get_actions_paginated(2, 3, "snoozed").first.size(), 1u);
    EXPECT_EQ(db.get_actions_paginated(1, 10, "Snoozed").second, 0);  // exact match only
    // The status is compared as plain text. Were it spliced into the SQL, the OR would match all
    // 12 rows.
    EXPECT_EQ(db.get_actions_paginated(1, 10, "' OR 1=1 --").second, 0);
}

TEST_F(TasksTest, UpdateActionStatus) {
    const auto id = *db.save_action(1, "call Bob");
    // Reads the action back through the public page query. Throwing when it is gone stops the test
    // with a clear cause.
    auto read = [&] {
        for (const auto& a : db.get_actions_paginated(1, 10).first) {
            if (a.id == id) return a;
        }
        throw std::runtime_error("missing");
    };
    struct Step {
        std::string status;
        std::optional<bool> completed;
        std::string want_status;
        bool want_completed;
    };
    // Steps build on each other. Without a completed value only the status changes: step 2 keeps
    // the true set by step 1, and step 4 keeps the false set by step 3.
    for (const auto& s : std::vector<Step>{{"done", true, "done", true},
                                           {"snoozed", std::nullopt, "snoozed", true},
                                           {"done", false, "done", false},
                                           {"todo", std::nullopt, "todo", false},
                                           {"done", true, "done", true}}) {
        db.update_action_status(id, s.status, s.completed);
        const auto a = read();
        EXPECT_EQ(a.status, s.want_status);
        EXPECT_EQ(a.completed, s.want_completed);
    }
    log.mark();
    db.update_action_status(99999, "done", true);  // no such row: no change, no failure
    EXPECT_EQ(log.added(), "");
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM actions"), "1");
}

// ---- Scheduled runs ----

TEST_F(TasksTest, ScheduledRunBookkeeping) {
    const std::string slot = "2024-06-01 03:00:00";
    EXPECT_FALSE(db.is_scheduled_run_processed(slot));  // no row
    const auto id = db.get_or_create_scheduled_run(slot);
    ASSERT_TRUE(id);
    // A second call for the same slot must find the first row; the count below shows that no
    // second one was added.
    EXPECT_EQ(db.get_or_create_scheduled_run(slot), id);
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM scheduled_ai_runs"), "1");
    // ifnull is needed because joining NULL with || makes the whole result NULL, which would hide
    // the two other values.
    EXPECT_EQ(raw.scalar("SELECT processed || '|' || logs_processed || '|' || "
                         "ifnull(processed_at, 'null') FROM scheduled_ai_runs"),
              "0|0|null");
    EXPECT_FALSE(db.is_scheduled_run_processed(slot));  // row at 0

    log.mark();
    db.mark_scheduled_run_completed("2024-06-01 06:00:00", 3);  // no row: nothing happens
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM scheduled_ai_runs"), "1");
    EXPECT_EQ(log.added(), "");

    db.mark_scheduled_run_completed(slot, 7);
    EXPECT_TRUE(db.is_scheduled_run_processed(slot));
    EXPECT_EQ(raw.scalar("SELECT processed || '|' || logs_processed FROM scheduled_ai_runs"),
              "1|7");
    // processed_at is the engine's UTC time without fraction.
    EXPECT_EQ(raw.scalar("SELECT processed_at = datetime(processed_at) AND processed_at BETWEEN "
                         "datetime('now', '-1 minute') AND datetime('now', '+1 minute') FROM "
                         "scheduled_ai_runs"),
              "1");
    EXPECT_EQ(db.get_or_create_scheduled_run(slot), id);  // still the same row
}

TEST_F(TasksTest, UnprocessedRunsBeforeABound) {
    // Ids follow this insertion order, not the time: 09:00 gets 1, 00:00 gets 2, 12:00 gets 3 and
    // 15:00 gets 4.
    for (const char* slot : {"2024-06-01 09:00:00", "2024-06-01 00:00:00", "2024-06-01 12:00:00",
                             "2024-06-01 15:00:00"}) {
        db.get_or_create_scheduled_run(slot);
    }
    db.mark_scheduled_run_completed("2024-06-01 00:00:00", 0);
    using Runs = std::vector<std::pair<std::string, std::int64_t>>;
    // The bound is exclusive: the 12:00 slot is missing here and appears once the bound is a
    // second later. The 00:00 slot is completed and so appears in neither list.
    EXPECT_EQ(db.get_unprocessed_scheduled_runs("2024-06-01 12:00:00"),
              (Runs{{"2024-06-01 09:00:00", 1}}));
    EXPECT_EQ(db.get_unprocessed_scheduled_runs("2024-06-01 12:00:01"),
              (Runs{{"2024-06-01 09:00:00", 1}, {"2024-06-01 12:00:00", 3}}));
}

TEST_F(TasksTest, DefaultRunBoundIsTheLocalWallClock) {
    // Local noon; UTC is 06:30 in the first zone and 17:00 in the second, so a UTC bound would
    // pick different slots.
    for (const char* tz : {"IST-5:30", "EST+5"}) {
        SCOPED_TRACE(tz);
        // Has to be in place before local_time() is called below, so that noon is noon in this
        // zone.
        ScopedTimeZone zone(tz);
        // A new file for each zone, so the ids start at 1 again and both passes can expect the
        // same result.
        TempDir d;
        Database local(d.file("zuxa.db"), clock.as_clock());
        for (const char* slot : {"2024-06-01 09:00:00", "2024-06-01 15:00:00"}) {
            local.get_or_create_scheduled_run(slot);
        }
        clock.set(local_time(2024, 6, 1, 12, 0, 0, 123456));
        using Runs = std::vector<std::pair<std::string, std::int64_t>>;
        // A UTC bound would find no slot in the first zone (06:30) and both slots in the second
        // (17:00).
        EXPECT_EQ(local.get_unprocessed_scheduled_runs(), (Runs{{"2024-06-01 09:00:00", 1}}));
        EXPECT_EQ(local.get_unprocessed_scheduled_runs(""), (Runs{{"2024-06-01 09:00:00", 1}}));
    }
}

// ---- Every operation under a lock it cannot get ----

TEST_F(TasksTest, EveryOperationLogsItsContextAndReturnsTheNeutralResult) {
    db.save_speech("kept");
    // These rows are written before the file is locked, so that the blocked updates have something
    // they could wrongly change.
    const auto task = db.save_task(1, "kept task", std::nullopt);
    const auto action = db.save_action(1, "kept action");
    db.get_or_create_scheduled_run("2024-06-01 03:00:00");
    ASSERT_TRUE(task && action);

    // The short time-out makes each blocked call give up quickly.
    Database blocked(path, clock.as_clock(), std::chrono::milliseconds(50));
    struct Case {
        const char* context;
        std::function<bool()> neutral;  // runs the operation; true when the result is neutral
    };
    // Calls that return nothing yield true through the comma operator, so for them the log check
    // in the loop below is the real test. The single and the batch forms share a context, which is
    // why "saving task" and "marking log as processed" each appear twice.
    const std::vector<Case> cases = {
        {"saving speech to database", [&] { return blocked.save_speech("x"), true; }},
        {"retrieving paginated speech",
         [&] {
             auto [rows, total] = blocked.get_speech_paginated(1, 10, "2024-06-01");
             return rows.empty() && total == 0;
         }},
        {"retrieving unprocessed logs", [&] { return blocked.get_unprocessed_logs().empty(); }},
        {"retrieving logs from time range",
         [&] { return blocked.get_logs_from_time_range("2000-01-01", "2100-01-01").empty(); }},
        {"marking log as processed", [&] { return blocked.mark_log_processed(1), true; }},
        {"saving task", [&] { return !blocked.save_task(1, "t", std::nullopt); }},
        {"saving action", [&] { return !blocked.save_action(1, "a"); }},
        {"retrieving tasks", [&] { return blocked.get_all_tasks().empty(); }},
        {"retrieving paginated tasks",
         [&] {
             auto [rows, total] = blocked.get_tasks_paginated();
             return rows.empty() && total == 0;
         }},
        {"retrieving paginated actions",
         [&] {
             auto [rows, total] = blocked.get_actions_paginated();
             return rows.empty() && total == 0;
         }},
        {"updating action status",
         [&] { return blocked.update_action_status(*action, "done", true), true; }},
        {"getting/creating scheduled run",
         [&] { return !blocked.get_or_create_scheduled_run("2024-06-01 06:00:00"); }},
        {"marking scheduled run as completed",
         [&] { return blocked.mark_scheduled_run_completed("2024-06-01 03:00:00", 1), true; }},
        {"getting unprocessed scheduled runs",
         [&] { return blocked.get_unprocessed_scheduled_runs("2100-01-01").empty(); }},
        {"checking scheduled run status",
         [&] { return !blocked.is_scheduled_run_processed("2024-06-01 03:00:00"); }},
        {"saving task",
         [&] {
             ExtractedTask t;
             t.title = "t";
             t.actions = {ExtractedAction{"a"}};
             return !blocked.save_extraction(1, {t});
         }},
        {"marking log as processed", [&] { return blocked.mark_logs_processed({1}), true; }},
        {"retrieving task priorities", [&] { return blocked.get_task_priorities({1}).empty(); }},
    };
    RawDb holder(path);
    // An exclusive lock is needed here because the reads have to fail too, not just the writes.
    holder.exec("BEGIN EXCLUSIVE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        // Marked anew for each case; otherwise the "database is locked" of an earlier case would
        // satisfy the check of a later one.
        log.mark();
        EXPECT_TRUE(c.neutral());
        const std::string added = log.added();
        EXPECT_NE(added.find(std::string(" - ERROR - Exception in ") + c.context + ":\n"),
                  std::string::npos)
            << added;
        EXPECT_NE(added.find("database is locked"), std::string::npos) << added;
    }
    holder.exec("ROLLBACK");

    // Nothing of the blocked writes landed, and everything works again.
    RawDb raw(path);
    // One string covers two blocked writes: a saved "x" would add a second entry, and a marked row
    // would read "kept1".
    EXPECT_EQ(raw.scalar("SELECT group_concat(speech_text || ai_processed) FROM speech_log"),
              "kept0");
    // These are strings, so + joins them: "111" means one row in each of the three tables, not a
    // sum.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks") +
                  raw.scalar("SELECT COUNT(*) FROM actions") +
                  raw.scalar("SELECT COUNT(*) FROM scheduled_ai_runs"),
              "111");
    EXPECT_EQ(raw.scalar("SELECT completed FROM actions"), "0");
    // Uses the same Database that just failed, to show that a lock time-out does not leave it
    // unusable. The task total of 2 below is the kept task plus "after".
    EXPECT_EQ(blocked.get_speech_paginated().second, 1);
    EXPECT_TRUE(blocked.save_task(1, "after", std::nullopt));
    EXPECT_EQ(blocked.get_tasks_paginated().second, 2);
}

TEST_F(TasksTest, RacingCreatorsOfOneSlotAllGetItsId) {
    constexpr int THREADS = 8;
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never moves. The ids are read only after all threads are joined.
    std::vector<std::optional<std::int64_t>> ids(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back(
            [&, t] { ids[t] = db.get_or_create_scheduled_run("2024-06-01 21:00:00"); });
    }
    for (auto& th : threads) th.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    // Needed besides the comparison above, which would also pass if every call had failed and
    // returned nothing.
    EXPECT_TRUE(ids[0].has_value());
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM scheduled_ai_runs"), "1");
}

TEST_F(TasksTest, ExistingRunIsFoundWhileAnotherWriterHoldsTheFile) {
    const auto id = db.get_or_create_scheduled_run("2024-06-01 21:00:00");
    ASSERT_TRUE(id);
    Database impatient(path, clock.as_clock(), std::chrono::milliseconds(100));
    RawDb writer(path);
    // Takes the write lock but still lets others read, so a lookup can succeed where an insert
    // cannot.
    writer.exec("BEGIN IMMEDIATE");
    writer.exec("INSERT INTO speech_log (speech_text) VALUES ('in flight')");
    log.mark();
    // Finding the id with an empty log shows that the existing row is looked up without first
    // asking for the write lock.
    EXPECT_EQ(impatient.get_or_create_scheduled_run("2024-06-01 21:00:00"), id);
    EXPECT_EQ(log.added(), "");
    // Only a new row has to wait for the lock.
    EXPECT_EQ(impatient.get_or_create_scheduled_run("2024-06-02 00:00:00"), std::nullopt);
    EXPECT_NE(log.added().find("database is locked"), std::string::npos);
    writer.exec("COMMIT");
    EXPECT_TRUE(impatient.get_or_create_scheduled_run("2024-06-02 00:00:00"));
}

}  // namespace
}  // namespace zuxa::test
