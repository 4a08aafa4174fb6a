// Schema, construction, speech log and the failure discipline of the store.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "store_test_support.h"

namespace zuxa::test {
namespace {

using std::chrono::milliseconds;

// Checks the tables the store creates, the rows it writes and reads back, and what callers get
// when SQLite refuses to work. The tests share a temporary file, a view of the log and a settable
// clock that open() hands to the Database, so expected timestamps can be written out. A RawDb
// connection prepares older files and looks at the stored values without going through the store.
// The failure tests lock the file from a second connection or a child process, then check that the
// store still works once the lock is gone.
class SpeechLogTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    FakeClock clock;
    std::string path = dir.file("zuxa.db");

    // The result is constructed directly in the caller's variable, so Database needs to be neither
    // copyable nor movable for this.
    Database open() { return Database(path, clock.as_clock()); }

    // Saves `text` with the clock at the given local time.
    void save_at(Database& db, const std::string& text, std::chrono::system_clock::time_point t) {
        // Set before the save, because the row is stamped with the time the clock shows then. The
        // clock keeps this time afterwards, until the next set.
        clock.set(t);
        db.save_speech(text);
    }
};

// Keeps the order of the rows, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> texts(const std::vector<SpeechLogRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.speech_text);
    return out;
}

// ---- Schema ----

TEST_F(SpeechLogTest, SchemaIsCreatedInOrderWithItsDeclaredColumns) {
    // Comes first, since opening the store is what creates the schema that raw then reads.
    Database db = open();
    RawDb raw(path);
    std::vector<std::string> tables;
    // The search index's own tables are checked with the search.
    for (auto& r : raw.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                             "LIKE 'sqlite_%' AND name NOT LIKE '%_fts%' AND name != "
                             "'search_index_build' ORDER BY rowid")) {
        tables.push_back(*r[0]);
    }
    // Ordered by rowid in sqlite_master, so this pins the order of creation as well as the names.
    EXPECT_EQ(tables,
              (std::vector<std::string>{"speech_log", "tasks", "actions", "scheduled_ai_runs"}));

    // name | type | notnull | default | pk, per table in column order.
    auto columns = [&](const std::string& table) {
        std::vector<std::string> out;
        for (auto& r : raw.query("PRAGMA table_info(" + table + ")")) {
            // r[0], the column's position, is left out because the order of the list shows it. The
            // default is NULL for a column that has none, so it becomes an empty field: the id
            // column reads "id|INTEGER|0||1".
            out.push_back(*r[1] + "|" + *r[2] + "|" + *r[3] + "|" + r[4].value_or("") + "|" +
                          *r[5]);
        }
        return out;
    };
    EXPECT_EQ(columns("speech_log"),
              (std::vector<std::string>{"id|INTEGER|0||1", "speech_text|TEXT|1||0",
                                        "application_name|TEXT|0||0",
                                        "timestamp|DATETIME|0|CURRENT_TIMESTAMP|0",
                                        "ai_processed|INTEGER|0|0|0", "scratched|INTEGER|0|0|0"}));
    EXPECT_EQ(columns("tasks"),
              (std::vector<std::string>{
                  "id|INTEGER|0||1", "speech_log_id|INTEGER|0||0", "title|TEXT|1||0",
                  "description|TEXT|0||0", "priority|TEXT|0|'medium'|0",
                  "status|TEXT|0|'pending'|0", "category|TEXT|0|'Work'|0", "due_date|TEXT|0||0",
                  "completed|INTEGER|0|0|0", "created_at|DATETIME|0|CURRENT_TIMESTAMP|0"}));
    EXPECT_EQ(columns("actions"),
              (std::vector<std::string>{"id|INTEGER|0||1", "speech_log_id|INTEGER|0||0",
                                        "title|TEXT|1||0", "status|TEXT|0|'todo'|0",
                                        "due_date|TEXT|0||0", "completed|INTEGER|0|0|0",
                                        "created_at|DATETIME|0|CURRENT_TIMESTAMP|0"}));
    EXPECT_EQ(columns("scheduled_ai_runs"),
              (std::vector<std::string>{"id|INTEGER|0||1", "scheduled_time|DATETIME|1||0",
                                        "processed|INTEGER|0|0|0", "processed_at|DATETIME|0||0",
                                        "logs_processed|INTEGER|0|0|0",
                                        "created_at|DATETIME|0|CURRENT_TIMESTAMP|0"}));

    for (const char* table : {"speech_log", "tasks", "actions", "scheduled_ai_runs"}) {
        EXPECT_NE(raw.scalar("SELECT sql FROM sqlite_master WHERE name = ?1", {table})
                      .find("INTEGER PRIMARY KEY AUTOINCREMENT"),
                  std::string::npos)
            << table;
    }
    for (const char* table : {"tasks", "actions"}) {
        EXPECT_NE(raw.scalar("SELECT sql FROM sqlite_master WHERE name = ?1", {table})
                      .find("FOREIGN KEY (speech_log_id) REFERENCES speech_log (id)"),
                  std::string::npos)
            << table;
    }
    // The only indexes: the one UNIQUE slot column, the timestamp index and the newest-first
    // order of the task and action lists.
    EXPECT_EQ(raw.scalar("SELECT group_concat(name || ':' || tbl_name, ',') FROM sqlite_master "
                         "WHERE type = 'index' AND tbl_name != 'search_index_build'"),
              "sqlite_autoindex_scheduled_ai_runs_1:scheduled_ai_runs,"
              "idx_speech_log_timestamp:speech_log,idx_tasks_created_at_id:tasks,"
              "idx_actions_created_at_id:actions");
    for (const char* index : {"idx_tasks_created_at_id", "idx_actions_created_at_id"}) {
        // The order of the columns counts: created_at sorts the list, and id settles the order of
        // rows with the same created_at.
        EXPECT_EQ(raw.scalar("SELECT group_concat(name, ',') FROM pragma_index_info(?1)", {index}),
                  "created_at,id")
            << index;
    }
    // SQLite makes this index itself for the UNIQUE constraint, so a second run with the same
    // scheduled_time is refused.
    EXPECT_EQ(
        raw.scalar("SELECT name FROM pragma_index_info('sqlite_autoindex_scheduled_ai_runs_1')"),
        "scheduled_time");
    EXPECT_EQ(raw.scalar("SELECT name FROM pragma_index_info('idx_speech_log_timestamp')"),
              "timestamp");
    // This setting belongs to a connection, not to the file, so the value is raw's own. That the
    // store accepts a reference to a missing row is checked by
    // TaskWithUnknownSpeechLogIdIsAccepted.
    EXPECT_EQ(raw.scalar("PRAGMA foreign_keys"), "0");
}

TEST_F(SpeechLogTest, OldFileWithoutAiProcessedGetsTheColumnWithZero) {
    {
        // Builds the old layout before any Database sees the file; the scope closes the connection
        // before the store opens it.
        RawDb raw(path);
        raw.exec(
            "CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_text TEXT NOT "
            "NULL, application_name TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)");
        raw.exec(
            "INSERT INTO speech_log (speech_text, timestamp) VALUES ('one', '2024-01-01 "
            "10:00:00'), ('two', '2024-01-01 11:00:00')");
    }
    Database db = open();
    RawDb raw(path);
    // The two rows are older than both added columns, and must read 0 rather than NULL in each.
    EXPECT_EQ(raw.scalar("SELECT group_concat(ai_processed, ',') FROM speech_log"), "0,0");
    EXPECT_EQ(raw.scalar("SELECT group_concat(scratched, ',') FROM speech_log"), "0,0");
    EXPECT_EQ(db.get_unprocessed_logs().size(), 2u);
    // Only failure reports are ruled out here; other log lines from the change of the old file
    // would not fail the test.
    EXPECT_EQ(log.added().find("Exception"), std::string::npos);
}

TEST_F(SpeechLogTest, ScratchedRowStaysButTheDigestsLeaveItOut) {
    Database db = open();
    // Two rows have the same words one second apart, so marking one shows whether the other is
    // left alone.
    db.store_utterances({{"2024-01-01 10:00:00", "keep", std::nullopt},
                         {"2024-01-01 10:00:01", "take back", std::nullopt},
                         {"2024-01-01 10:00:02", "take back", std::nullopt}},
                        std::chrono::milliseconds(0));
    EXPECT_TRUE(db.mark_speech_scratched("2024-01-01 10:00:01", "take back"));
    // Time and text together name the row: the same words said again stay.
    EXPECT_FALSE(db.mark_speech_scratched("2024-01-01 10:00:09", "take back"));
    // The time belongs to the row "keep" and the text to the others, so no single row fits both
    // and nothing may be marked.
    EXPECT_FALSE(db.mark_speech_scratched("2024-01-01 10:00:00", "take back"));
    // Hides the function of the same name above. The timestamp is put in front because the text
    // alone cannot tell the two "take back" rows apart.
    const auto texts = [](const std::vector<SpeechLogRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.timestamp + " " + r.speech_text);
        return out;
    };
    const std::vector<std::string> expected{"2024-01-01 10:00:00 keep",
                                            "2024-01-01 10:00:02 take back"};
    EXPECT_EQ(texts(db.get_unprocessed_logs()), expected);
    EXPECT_EQ(texts(db.get_logs_from_time_range("2024-01-01", "2024-01-02")), expected);
    // Passing false as the last argument must not bring the scratched row back.
    EXPECT_EQ(texts(db.get_logs_from_time_range("2024-01-01", "2024-01-02", false)), expected);
    // The paginated list still counts all three: scratching hides a row from the digests but does
    // not delete it.
    EXPECT_EQ(db.get_speech_paginated(1, 10).second, 3);
}

TEST_F(SpeechLogTest, ReadOnlyOlderFileOpensWithoutTheIndexes) {
    {
        // All four tables are there, with speech_log lacking only the scratched column, so the
        // file can still be read although nothing can be added to it.
        RawDb raw(path);
        raw.exec(
            "CREATE TABLE speech_log (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_text TEXT NOT "
            "NULL, application_name TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, "
            "ai_processed INTEGER DEFAULT 0)");
        raw.exec(
            "CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER, "
            "title TEXT NOT NULL, description TEXT, priority TEXT DEFAULT 'medium', status TEXT "
            "DEFAULT 'pending', category TEXT DEFAULT 'Work', due_date TEXT, completed INTEGER "
            "DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
        raw.exec(
            "CREATE TABLE actions (id INTEGER PRIMARY KEY AUTOINCREMENT, speech_log_id INTEGER, "
            "title TEXT NOT NULL, status TEXT DEFAULT 'todo', due_date TEXT, completed INTEGER "
            "DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
        raw.exec(
            "CREATE TABLE scheduled_ai_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "scheduled_time DATETIME NOT NULL UNIQUE, processed INTEGER DEFAULT 0, processed_at "
            "DATETIME, logs_processed INTEGER DEFAULT 0, created_at DATETIME DEFAULT "
            "CURRENT_TIMESTAMP)");
        raw.exec("INSERT INTO speech_log (speech_text, timestamp) VALUES ('kept', '2024-01-01')");
    }
    // Mode bits do not hold back root, which is why the open below also runs under AsOrdinaryUser.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    AsOrdinaryUser::hand_over(dir.path());
    log.mark();
    // Declared outside the block so that the result outlives the connection and the change of
    // user.
    std::optional<std::pair<std::vector<SpeechLogRow>, std::int64_t>> page;
    {
        // Declared before db and so destroyed after it: the database is opened, read and closed
        // while still running as that user.
        AsOrdinaryUser user;
        Database db = open();
        page = db.get_speech_paginated();
    }
    ASSERT_TRUE(page);
    EXPECT_EQ(texts(page->first), (std::vector<std::string>{"kept"}));
    const std::string added = log.added();
    const std::string report = "Exception in creating the database indexes";
    EXPECT_NE(added.find(report), std::string::npos) << added;
    // The first and the last place of the report are the same, so it occurs exactly once.
    EXPECT_EQ(added.find(report), added.rfind(report)) << "logged more than once:\n" << added;
    EXPECT_NE(added.find("readonly database"), std::string::npos) << added;
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                 "name LIKE 'idx_%'"),
              "0");
}

TEST_F(SpeechLogTest, ReopeningACurrentFileChangesNothingAndReportsNothing) {
    { Database first = open(); }
    RawDb raw(path);
    // Joins the SQL of every object in order of creation, so one comparison notices an added,
    // dropped or altered table, index or trigger.
    const std::string schema =
        raw.scalar("SELECT group_concat(sql, ';') FROM sqlite_master ORDER BY rowid");
    // Set after the first open has done its work, so that only the second one is measured.
    log.mark();
    Database second = open();
    EXPECT_EQ(raw.scalar("SELECT group_concat(sql, ';') FROM sqlite_master ORDER BY rowid"),
              schema);
    EXPECT_EQ(log.added(), "");
}

TEST_F(SpeechLogTest, TaskWithUnknownSpeechLogIdIsAccepted) {
    Database db = open();
    // No speech_log row has this id. The declared foreign key is not enforced, so the task is
    // stored with the id it was given.
    EXPECT_TRUE(db.save_task(424242, "orphan", std::nullopt).has_value());
    EXPECT_EQ(db.get_all_tasks().at(0).speech_log_id, 424242);
}

// ---- Construction failures ----

TEST_F(SpeechLogTest, UnwritableWorkingDirectoryFailsConstructionClearly) {
    fs::path ro = dir.path() / "readonly";
    fs::create_directories(ro);
    // Read and execute let the process enter the directory, but without write permission no file
    // can be created in it.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(ro.c_str(), W_OK) == 0) {
        // Permission bits do not stop this user (root); /proc refuses new files to everyone.
        ro = "/proc";
    }
    const fs::path old_cwd = fs::current_path();
    // The default path is relative, so the working directory of the whole process has to change
    // for the test.
    fs::current_path(ro);
    // Stays empty if construction succeeds, and the searches in it below then fail the test.
    std::string message;
    try {
        Database db;  // the default "zuxa.db" in the working directory
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    // Placed after the try block so that it runs whether or not construction threw, and before the
    // checks.
    fs::current_path(old_cwd);
    EXPECT_NE(message.find("zuxa.db"), std::string::npos) << message;
    EXPECT_NE(message.find("unable to open database file"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(ro / "zuxa.db"));
}

TEST_F(SpeechLogTest, FileThatIsNotADatabaseFailsConstructionClearly) {
    {
        std::ofstream f(path, std::ios::binary);
        // SQLite takes an empty file for a new database, so the file needs contents, and more than
        // the 100 bytes of a database header, to be refused for what it holds.
        for (int i = 0; i < 200; ++i) f << "this is a plain text file, not SQLite\n";
    }
    try {
        Database db = open();
        // FAIL records the failure and returns from the test without throwing, so the catch below
        // does not swallow it.
        FAIL() << "construction succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos)
            << e.what();
        // The message has to name the file too, so that the user knows which one is meant.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

// ---- save_speech ----

TEST_F(SpeechLogTest, BlankOrMissingTextStoresNothingAndLogsNothing) {
    Database db = open();
    log.mark();
    for (const std::optional<std::string>& text :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"   "}, std::optional<std::string>{"\t\n \r\n"}}) {
        // The form with application names and the one without must both ignore the text; a name
        // does not make a blank text worth a row.
        db.save_speech(text, std::vector<std::string>{"Editor"});
        db.save_speech(text);
    }
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM speech_log"), "0");
    EXPECT_EQ(log.added(), "");
}

TEST_F(SpeechLogTest, TextIsTrimmedAndApplicationNamesJoined) {
    Database db = open();
    // Each case goes through one form of save_speech: the list form if names is set, otherwise the
    // single-text form, with or without a value in it.
    struct Case {
        std::string text;
        std::optional<std::vector<std::string>> names;  // list form
        std::optional<std::string> single;              // single-text form
        std::string stored_text;
        std::optional<std::string> stored_app;
    };
    // The text is trimmed, but a single application text is stored as given, outer spaces
    // included. A list is joined with a comma and a space, and an empty list is stored as NULL,
    // not as an empty text.
    const std::vector<Case> cases = {
        {"  hello world \n", std::vector<std::string>{}, std::nullopt, "hello world", std::nullopt},
        {"two apps", std::vector<std::string>{"Firefox", "Terminal"}, std::nullopt, "two apps",
         "Firefox, Terminal"},
        {"one app", std::vector<std::string>{"Code"}, std::nullopt, "one app", "Code"},
        {"text as is", std::nullopt, std::string(" A,B "), "text as is", " A,B "},
        {"none", std::nullopt, std::nullopt, "none", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.names) {
            db.save_speech(c.text, *c.names);
        } else {
            db.save_speech(c.text, c.single);
        }
    }
    RawDb raw(path);
    auto rows = raw.query(
        "SELECT speech_text, application_name, ai_processed FROM speech_log "
        "ORDER BY id");
    // Stops the test if a row is missing, because the loop below indexes rows by case number.
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i][0], cases[i].stored_text) << i;
        EXPECT_EQ(rows[i][1], cases[i].stored_app) << i;
        EXPECT_EQ(rows[i][2], "0") << i;
    }
}

TEST_F(SpeechLogTest, TimestampIsLocalWallClockWithFractionOnlyWhenNonZero) {
    // Local time far from UTC, so a UTC stamp would show.
    for (const char* tz : {"IST-5:30", "EST+5"}) {
        SCOPED_TRACE(tz);
        // Set before the calls to local_time, which have to be worked out in this zone.
        ScopedTimeZone zone(tz);
        // A new file for each zone, so that the count of three rows and their positions hold both
        // times round.
        TempDir d;
        Database db(d.file("zuxa.db"), clock.as_clock());
        clock.set(local_time(2024, 3, 10, 23, 59, 58, 0));
        db.save_speech("whole second");
        clock.set(local_time(2024, 3, 10, 23, 59, 58, 7));
        db.save_speech("seven micros");
        clock.set(local_time(2024, 3, 10, 23, 59, 58, 999999));
        db.save_speech("almost next");
        RawDb raw(d.file("zuxa.db"));
        auto rows = raw.query("SELECT timestamp, typeof(timestamp) FROM speech_log ORDER BY id");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0][0], "2024-03-10 23:59:58");
        // The fraction is padded to six digits, so 7 microseconds become .000007. Without the
        // padding the stamps would not sort correctly as text.
        EXPECT_EQ(rows[1][0], "2024-03-10 23:59:58.000007");
        EXPECT_EQ(rows[2][0], "2024-03-10 23:59:58.999999");
        EXPECT_EQ(rows[0][1], "text");
        // The row without a fraction sorts before the later rows of the same second.
        auto [page, total] = db.get_speech_paginated(1, 10);
        // Stamps are compared as text, and "23:59:58" is the beginning of "23:59:58.000007", so
        // the shorter one sorts first and comes last in a list that runs newest first.
        EXPECT_EQ(texts(page),
                  (std::vector<std::string>{"almost next", "seven micros", "whole second"}));
    }
}

TEST_F(SpeechLogTest, AwkwardTextRoundTripsExactly) {
    Database db = open();
    std::string odd;
    for (int b = 1; b < 256; ++b) odd += static_cast<char>(b);  // every byte but NUL
    std::string big;
    for (int i = 0; big.size() < 100 * 1024; ++i) big += "word" + std::to_string(i) + " ";
    // Each word is followed by a space, and trimming would take the last one off; this ending
    // keeps the stored text equal to the original.
    big += "end";
    // The x on either side of the raw bytes keeps trimming away from them. Many of those bytes are
    // not valid UTF-8 and must still come back unchanged.
    const std::vector<std::string> values = {
        "it's \"quoted\"; DROP TABLE speech_log; --", "100% _like_ \\ backslash ?1 :name @x",
        "x" + odd + "x", big, "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xA4"};
    // The same text also serves as an application name, so the second column is tested with it;
    // joined with the lone quote it reads v + ", '".
    for (const auto& v : values) db.save_speech(v, std::vector<std::string>{v, "'"});
    auto [rows, total] = db.get_speech_paginated(1, 100);
    ASSERT_EQ(total, static_cast<std::int64_t>(values.size()));
    std::vector<std::string> got;
    for (const auto& v : values) {
        bool found = false;
        for (const auto& r : rows) {
            // Looked up by text and not by position, so the test does not depend on how rows saved
            // in quick succession are ordered.
            if (r.speech_text == v) {
                found = true;
                EXPECT_EQ(r.application_name, v + ", '");
            }
        }
        EXPECT_TRUE(found) << v.substr(0, 40);
    }
    // One of the texts holds a DROP TABLE statement, so the table must still exist after all of
    // them were saved.
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'speech_log'"),
              "1");
}

TEST_F(SpeechLogTest, ConcurrentSaversLoseNothing) {
    Database db = open();
    constexpr int THREADS = 8;
    constexpr int EACH = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running; db is shared by reference on purpose, as one object serves all savers.
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                std::string text = "t";  // built step by step: GCC 12 misreads "a" + string
                text += std::to_string(t);
                text += " i";
                text += std::to_string(i);
                db.save_speech(text);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(db.get_speech_paginated(1, 10).second, THREADS * EACH);
    // The total alone could hide one text stored twice and another lost. All 160 texts differ, so
    // 160 distinct ones mean that each arrived.
    EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(DISTINCT speech_text) FROM speech_log"),
              std::to_string(THREADS * EACH));
}

// ---- get_speech_paginated ----

TEST_F(SpeechLogTest, PagesOverTwentyFiveRows) {
    Database db = open();
    for (int i = 1; i <= 25; ++i) {
        // Odd rows fall on a whole second and even ones 500 microseconds after it, so the pages
        // mix both stored forms of the timestamp.
        save_at(db, "row " + std::to_string(i), local_time(2024, 5, 1, 8, i, 0, i % 2 ? 0 : 500));
    }
    auto expect_page = [&](std::int64_t page, int newest, int count) {
        SCOPED_TRACE(page);
        auto [rows, total] = db.get_speech_paginated(page, 10);
        EXPECT_EQ(total, 25);
        std::vector<std::string> want;
        // Counts down from the newest row of the page: for page 2 that is row 15 down to row 6.
        for (int i = 0; i < count; ++i) want.push_back("row " + std::to_string(newest - i));
        EXPECT_EQ(texts(rows), want);
    };
    expect_page(1, 25, 10);
    expect_page(2, 15, 10);
    expect_page(3, 5, 5);
    // A page past the end has no rows, yet the total is still 25, so a caller can tell this from
    // an empty log.
    expect_page(4, 0, 0);
    expect_page(0, 25, 10);  // negative offset counts as none
    expect_page(-3, 25, 10);
    auto [rows, total] = db.get_speech_paginated(1, 10);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].timestamp, "2024-05-01 08:25:00");
    // Row 24 is even and carries the fraction, while row 25 above has none.
    EXPECT_EQ(rows[1].timestamp, "2024-05-01 08:24:00.000500");
    EXPECT_EQ(rows[0].application_name, std::nullopt);
}

TEST_F(SpeechLogTest, DayFilterMatchesExactlyTheRowsOfThatDay) {
    Database db = open();
    // Around the edges of 2024-02-29 (leap day), both stored forms.
    save_at(db, "before", local_time(2024, 2, 28, 23, 59, 59, 999999));
    save_at(db, "midnight", local_time(2024, 2, 29, 0, 0, 0));
    save_at(db, "midnight frac", local_time(2024, 2, 29, 0, 0, 0, 1));
    save_at(db, "noon", local_time(2024, 2, 29, 12, 0, 0));
    save_at(db, "last", local_time(2024, 2, 29, 23, 59, 59, 999999));
    save_at(db, "after", local_time(2024, 3, 1, 0, 0, 0));
    save_at(db, "year end", local_time(2024, 12, 31, 23, 59, 59));
    save_at(db, "new year", local_time(2025, 1, 1, 0, 0, 0));
    {
        // Rows the program does not write itself, but that a DATE() comparison would match.
        RawDb raw(path);
        // The bare date has no time part at all. The other row lies on the last day SQLite's date
        // functions cover, so there is no following day to serve as an upper bound for the filter.
        raw.exec(
            "INSERT INTO speech_log (speech_text, timestamp) VALUES ('bare date', "
            "'2024-02-29'), ('far', '9999-12-31 10:00:00')");
    }
    auto [day, total] = db.get_speech_paginated(1, 10, "2024-02-29");
    EXPECT_EQ(total, 5);
    // "2024-02-29" alone is the beginning of every other stamp of that day, so as text it sorts
    // before midnight and comes last here.
    EXPECT_EQ(texts(day),
              (std::vector<std::string>{"last", "noon", "midnight frac", "midnight", "bare date"}));

    // Every filter gives the same rows as the DATE(timestamp) = DATE(filter) comparison.
    RawDb raw(path);
    // Good dates, dates with a time, impossible dates and plain text are mixed. For text it cannot
    // read DATE() gives NULL, which equals nothing, so the expected list is empty there.
    for (const std::string filter :
         {"2024-02-29", "2024-02-29 18:30:00", "2024-02-29T07:00", "2024-02-28", "2024-03-01",
          "2024-12-31", "2025-01-01", "9999-12-31", "2024-02-30", "2024-13-01", "yesterday",
          "29/02/2024", "2024-2-29", "'; DROP TABLE speech_log; --", "2024-02-29 25:00"}) {
        SCOPED_TRACE(filter);
        auto [rows, count] = db.get_speech_paginated(1, 100, filter);
        std::vector<std::string> want;
        // The expected rows come from SQLite itself instead of being written out, so the test
        // holds the store to DATE() even where a date like 2024-02-30 leaves room for doubt.
        for (auto& r : raw.query("SELECT speech_text FROM speech_log WHERE DATE(timestamp) = "
                                 "DATE(?1) ORDER BY timestamp DESC",
                                 {filter})) {
            want.push_back(*r[0]);
        }
        EXPECT_EQ(texts(rows), want);
        EXPECT_EQ(count, static_cast<std::int64_t>(want.size()));
    }
    EXPECT_EQ(db.get_speech_paginated(1, 100, "not a date"),
              (std::pair<std::vector<SpeechLogRow>, std::int64_t>{{}, 0}));
    // An empty filter means no filter, like a missing one, whereas the unreadable one above
    // matches nothing. Ten is the eight saved rows plus the two inserted directly.
    EXPECT_EQ(db.get_speech_paginated(1, 100, "").second, 10);
    EXPECT_EQ(db.get_speech_paginated(1, 100, std::nullopt).second, 10);
}

// ---- Failures: neutral result, log entry, and the next operation works ----

// Holds an exclusive lock on the file from another connection until released.
class LockHolder {
  public:
    // EXCLUSIVE takes the lock at once; a plain BEGIN would wait until the first statement and
    // hold nothing yet.
    explicit LockHolder(const std::string& path) : raw_(path) { raw_.exec("BEGIN EXCLUSIVE"); }
    ~LockHolder() { release(); }
    void release() {
        // The destructor releases as well, and a second ROLLBACK with no transaction open would be
        // an error, so held_ lets only the first call through.
        if (held_) raw_.exec("ROLLBACK");
        held_ = false;
    }

  private:
    RawDb raw_;
    bool held_ = true;
};

// Holds an exclusive lock on the file from a child process until destroyed.
class ProcessLockHolder {
  public:
    // Two pipes connect the processes: the child reports over the first whether it has the lock,
    // and the parent ends the child by closing the second. Nothing is ever written to the second
    // one.
    explicit ProcessLockHolder(const std::string& path) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        // The child runs only this block and leaves through _exit, so it never returns into the
        // test or runs destructors for objects copied from the parent.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Opened in the child itself, because an SQLite connection must not be carried across
            // a fork.
            sqlite3* db = nullptr;
            char ok =
                sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK
                    ? 'y'
                    : 'n';
            (void)!::write(ready[1], &ok, 1);
            // Never filled: the read below blocks until the pipe ends. That works only because the
            // child has closed its own copy of the write end.
            char c;
            (void)!::read(release[0], &c, 1);  // returns when the parent closes its end
            ::_exit(0);                        // the lock goes with the process
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Kept open for the life of this object, since closing it is the signal to let go of the
        // lock.
        release_fd_ = release[1];
        // Stays 'n' if the child dies before it reports: the parent has closed its own write end,
        // so the read then returns with nothing.
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        locked_ = ok == 'y';
    }
    // The pipe is closed before waiting; the other way round the child would wait for the parent
    // and the parent for the child. Once waitpid returns the child is gone and so is its lock.
    ~ProcessLockHolder() {
        ::close(release_fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool locked_ = false;
};

TEST_F(SpeechLogTest, LockHeldPastTheBusyTimeoutGivesNeutralResultThenRecovers) {
    Database db = open();  // the real 5 s busy time-out
    db.save_speech("already there");
    log.mark();
    {
        ProcessLockHolder lock(path);
        // If the child failed to get the lock, the save below would succeed and the test would say
        // nothing about waiting.
        ASSERT_TRUE(lock.locked());
        // Waits out the busy time-out and then returns normally; the failure shows only in the
        // log.
        db.save_speech("during the lock");
    }
    const std::string added = log.added();
    EXPECT_NE(added.find(" - ERROR - Exception in saving speech to database:\n"), std::string::npos)
        << added;
    EXPECT_NE(added.find("database is locked"), std::string::npos);
    db.save_speech("after the lock");
    auto [rows, total] = db.get_speech_paginated(1, 10);
    // The save that failed is not made up for later: only the rows from before and after the lock
    // are there.
    EXPECT_EQ(total, 2);
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"after the lock", "already there"}));
}

TEST_F(SpeechLogTest, LockReleasedWithinTheBusyTimeoutIsWaitedFor) {
    Database db = open();
    // Held by pointer so that the lock can be let go at a chosen moment, before the end of the
    // test.
    auto lock = std::make_unique<LockHolder>(path);
    std::atomic<bool> started{false};
    std::thread writer([&] {
        started = true;
        db.save_speech("waited");
    });
    while (!started) std::this_thread::yield();
    // started only says that the thread is running, not that it has reached the lock, hence this
    // pause. It must stay well below the 5 s busy time-out, or the save would give up.
    std::this_thread::sleep_for(milliseconds(300));  // let the writer meet the lock
    lock.reset();
    writer.join();
    // at(0) throws if the list is empty, so a save that gave up instead of waiting fails the test
    // here.
    EXPECT_EQ(db.get_speech_paginated(1, 10).first.at(0).speech_text, "waited");
}

}  // namespace
}  // namespace zuxa::test
