// A search index that is damaged, dropped by hand or locked at start never costs the speech log
// or the tasks a row: saves go on without it, and it is built anew.
#include <atomic>
#include <thread>

#include "store_test_support.h"

namespace zuxa::test {
namespace {

using namespace std::chrono_literals;

// Each test opens a Database on a file in its own temporary directory, then harms its FTS5 tables
// through a second, raw connection or holds a write lock on the file. It goes on to save, reopen
// the file or run build_search_index, and looks at the result from several sides: what a search
// returns, what the schema table and the integrity checks say, and what was logged. The log is
// marked just before the step under test, so that log.added() is not mixed with messages from the
// setup.
class IndexDamageTest : public ::testing::Test {
  protected:
    LogTail log;

    // Reads one page of at most 100 rows in the order the search gives them, so callers can
    // compare the order too. A query that does not end in a space takes its last word as a prefix.
    static std::vector<std::string> found(Database& db, const std::string& query) {
        std::vector<std::string> out;
        for (const auto& r : db.get_speech_paginated(1, 100, std::nullopt, query).first)
            out.push_back(r.speech_text);
        return out;
    }
    // The search resumes one character past the start of a match, so overlapping matches count:
    // "aa" is in "aaa" twice.
    static int count(const std::string& haystack, const std::string& needle) {
        int n = 0;
        for (auto at = haystack.find(needle); at != std::string::npos;
             at = haystack.find(needle, at + 1))
            ++n;
        return n;
    }
    // FTS5's own verdict on an index, as text ("ok" or the failure).
    static std::string integrity(RawDb& raw, const std::string& index) {
        try {
            // FTS5 takes commands as an insert into the column named like the table itself;
            // nothing is added to the index. A failed check surfaces as an exception from exec.
            raw.exec("INSERT INTO " + index + " (" + index + ") VALUES ('integrity-check')");
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

// One way to harm an index: `what` labels the trace of a failing case, `sql` is run as it stands
// on a raw connection.
struct Damage {
    const char* what;
    const char* sql;
};
// Each breaks the insert trigger of speech_log's index.
const std::vector<Damage> DAMAGES = {
    {"structure record emptied", "DELETE FROM speech_log_fts_data WHERE id = 10"},
    {"data table dropped", "DROP TABLE speech_log_fts_data"},
    {"idx table dropped", "DROP TABLE speech_log_fts_idx"},
    {"config table dropped", "DROP TABLE speech_log_fts_config"},
    {"index dropped by hand, its triggers left", "DROP TABLE speech_log_fts"},
};

TEST_F(IndexDamageTest, DamagedWhileRunningSavesGoOnAndTheNextStartBuildsItAnew) {
    for (const Damage& damage : DAMAGES) {
        SCOPED_TRACE(damage.what);
        // A fresh directory for each damage, so that one case cannot leave its harm to the next.
        TempDir dir;
        const std::string path = dir.file("zuxa.db");
        {
            Database db(path);
            db.save_speech(std::string("before the damage, one"));
            db.save_speech(std::string("before the damage, two"));
            // The raw connection is a temporary and closes with this statement, while `db` stays
            // open and meets the damage only at its next save.
            RawDb(path).exec(damage.sql);
            log.mark();
            db.save_speech(std::string("said after the damage"));
            // A false result is the good outcome here: this row is one of the five counted below.
            ASSERT_FALSE(db.store_utterances(
                {{"2024-06-01 10:00:00.250000", "queued after the damage", std::nullopt}}, 0ms));
            db.save_speech(std::string("said later still"));
            RawDb raw(path);
            // Two rows from before the damage and three from after it.
            EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM speech_log"), "5");
            const std::string said = log.added();
            // Three saves follow the damage but only the first may warn: the failing triggers are
            // dropped then, so the later saves no longer touch the index.
            EXPECT_EQ(count(said, "WARNING - The search index of speech_log failed while saving ("),
                      1)
                << said;
            EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
            // Its triggers are gone; the other indexes keep theirs.
            EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                                 "name LIKE 'speech_log_fts_%'"),
                      "0");
            // A whole database has nine triggers, three for each of its three indexes; without
            // those of speech_log six remain.
            EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "6");
            // Its search finds nothing for the rest of the run, quietly.
            log.mark();
            EXPECT_EQ(found(db, "damage"), std::vector<std::string>{});
            EXPECT_EQ(log.added(), "");
        }
        Database again(path);  // the next start
        ASSERT_TRUE(again.search_available());
        // Opening the file only leaves the rebuild pending; build_search_index does the work.
        EXPECT_TRUE(again.search_index_pending());
        again.build_search_index();
        EXPECT_FALSE(again.search_index_pending());
        // Four of the five rows hold the word. The two saved while the index was broken are among
        // them, so the rebuild has to read the table and not what the old index knew.
        EXPECT_EQ(found(again, "damage"),
                  (std::vector<std::string>{"queued after the damage", "said after the damage",
                                            "before the damage, two", "before the damage, one"}));
        // A save after the rebuild is found only if the triggers were put back as well.
        again.save_speech(std::string("after the rebuild"));
        EXPECT_EQ(found(again, "rebuild"), std::vector<std::string>{"after the rebuild"});
        RawDb raw(path);
        EXPECT_EQ(integrity(raw, "speech_log_fts"), "ok");
        EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(IndexDamageTest, DamageFoundAtStartIsBuiltAnewAndSavesNeverWait) {
    // A copy, because the case added below does not break saves and so does not fit the test
    // above.
    std::vector<Damage> damages = DAMAGES;
    // Saves survive this one, but the index is not whole.
    damages.push_back({"docsize table dropped", "DROP TABLE speech_log_fts_docsize"});
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        TempDir dir;
        const std::string path = dir.file("zuxa.db");
        {
            Database db(path);
            db.save_speech(std::string("an old note"));
            db.save_speech(std::string("another old note"));
        }
        // No Database is open at this point, so the damage is first met by the constructor below.
        RawDb(path).exec(damage.sql);
        log.mark();
        Database db(path);
        // Read before build_search_index runs, so the warning must come from the start itself.
        const std::string said = log.added();
        EXPECT_EQ(count(said, "WARNING - The search index of speech_log is damaged ("), 1) << said;
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
        ASSERT_TRUE(db.search_available());
        EXPECT_TRUE(db.search_index_pending());
        // Saved while the rebuild is still pending; the search below must find it all the same.
        db.save_speech(std::string("a new note"));
        db.build_search_index();
        EXPECT_EQ(found(db, "note"),
                  (std::vector<std::string>{"a new note", "another old note", "an old note"}));
        RawDb raw(path);
        EXPECT_EQ(integrity(raw, "speech_log_fts"), "ok");
        EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
    }
}

TEST_F(IndexDamageTest, TasksAndActionsAreSavedPastADamagedIndex) {
    TempDir dir;
    const std::string path = dir.file("zuxa.db");
    {
        Database db(path);
        ASSERT_TRUE(db.save_task(1, std::string("Old task"), std::string("from before")));
        RawDb raw(path);
        // Two indexes are harmed in different ways and that of speech_log is left whole, to show
        // that each fails on its own.
        raw.exec("DELETE FROM tasks_fts_data WHERE id = 10");
        raw.exec("DROP TABLE actions_fts_idx");
        log.mark();
        ExtractedTask task;
        task.title = "Call Anna";
        task.description = "about the invoice";
        task.actions = {{std::string("Find the number")}, {std::string("Call")}};
        // This one call writes to both tables, so it runs into both damaged indexes.
        const auto saved = db.save_extraction(1, {task});
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->size(), 1u);
        EXPECT_TRUE((*saved)[0].task_id);
        // at() throws on a missing element, so this also checks that both actions got an entry.
        EXPECT_TRUE((*saved)[0].action_ids.at(0) && (*saved)[0].action_ids.at(1));
        EXPECT_TRUE(db.save_task(1, std::string("Single task"), std::nullopt));
        EXPECT_TRUE(db.save_action(1, std::string("Single action")));
        // The old task, the extracted one and the single one; the actions below are two extracted
        // and one single.
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM tasks"), "3");
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM actions"), "3");
        const std::string said = log.added();
        EXPECT_EQ(count(said, "The search index of tasks failed while saving"), 1) << said;
        EXPECT_EQ(count(said, "The search index of actions failed while saving"), 1) << said;
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
        // The speech log's index was not touched.
        db.save_speech(std::string("still indexed"));
        EXPECT_EQ(found(db, "indexed"), std::vector<std::string>{"still indexed"});
    }
    Database again(path);
    again.build_search_index();
    // "invoice" and "before" stand only in descriptions, so the rebuilt index must cover that
    // column, for rows from before and after the damage.
    EXPECT_EQ(again.get_tasks_paginated(1, 10, "invoice").second, 1);
    EXPECT_EQ(again.get_tasks_paginated(1, 10, "before").second, 1);
    EXPECT_EQ(again.get_actions_paginated(1, 10, std::nullopt, "single").second, 1);
    EXPECT_EQ(again.get_actions_paginated(1, 10, std::nullopt, "number").second, 1);
}

TEST_F(IndexDamageTest, DamageOnlyTheIntegrityCheckSeesIsBuiltAnewInTheBackground) {
    TempDir dir;
    const std::string path = dir.file("zuxa.db");
    {
        Database db(path);
        for (int i = 0; i < 200; ++i) db.save_speech("note number " + std::to_string(i));
    }
    {
        RawDb raw(path);
        // The index's pages, not its structure: it opens, and a start sees nothing wrong.
        raw.exec("UPDATE speech_log_fts_data SET block = zeroblob(length(block)) WHERE id > 10");
        // Makes sure the damage took hold; otherwise the rest would pass on a whole index.
        ASSERT_NE(integrity(raw, "speech_log_fts"), "ok");
    }
    log.mark();
    Database db(path);
    // Nothing is pending, yet the next call must still find the damage: build_search_index checks
    // an index even when there is none to build.
    EXPECT_FALSE(db.search_index_pending());
    db.build_search_index();
    const std::string said = log.added();
    EXPECT_EQ(count(said, "WARNING - The search index of speech_log is damaged ("), 1) << said;
    RawDb raw(path);
    EXPECT_EQ(integrity(raw, "speech_log_fts"), "ok");
    EXPECT_EQ(db.get_speech_paginated(1, 10, std::nullopt, "note").second, 200);
    // Taken as a prefix, "199" still fits one row only, as the numbers end at 199.
    EXPECT_EQ(found(db, "199"), std::vector<std::string>{"note number 199"});
}

TEST_F(IndexDamageTest, TheIntegrityCheckGivesWayToASave) {
    TempDir dir;
    const std::string path = dir.file("zuxa.db");
    {
        Database db(path);
        RawDb raw(path);
        raw.exec("BEGIN");
        // So many rows make the check last long enough to be caught holding the lock.
        for (int i = 0; i < 100000; ++i) {
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {"a rather long utterance with many words number " + std::to_string(i),
                       "2024-05-01 08:00:00"});
        }
        raw.exec("COMMIT");
    }
    Database db(path);
    ASSERT_FALSE(db.search_index_pending());
    log.mark();
    std::atomic<bool> done{false};
    std::thread builder([&] {
        db.build_search_index();
        done = true;
    });
    // Once the check holds the write lock, a save asks for it.
    RawDb probe(path);
    // With no waiting, BEGIN IMMEDIATE fails at once while the lock is held. With a timeout the
    // probe could sit out the check and never see it.
    sqlite3_busy_timeout(probe.handle(), 0);
    bool held = false;
    // `done` ends the loop if the check is over before the probe meets it, so the test fails below
    // instead of spinning forever.
    while (!held && !done) {
        try {
            probe.exec("BEGIN IMMEDIATE");
            // Given back at once, or the probe itself would keep the builder from the lock.
            probe.exec("ROLLBACK");
        } catch (const std::exception&) {
            held = true;
        }
    }
    ASSERT_TRUE(held) << "the check ended before it was seen";
    EXPECT_FALSE(db.store_utterances({{"2024-06-01 10:00:00", "said during the check", {}}}, 10s));
    // Joined before the log is read, so that the builder's messages are complete.
    builder.join();
    const std::string said = log.added();
    EXPECT_NE(said.find("The check of the search index of speech_log gave way to a write"),
              std::string::npos)
        << said;
    // A check that was broken off must not be taken for a damaged index, which would set off a
    // needless rebuild.
    EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
    EXPECT_EQ(found(db, "during"), std::vector<std::string>{"said during the check"});
}

// A write lock held elsewhere while the program starts.
TEST_F(IndexDamageTest, ALockAtStartKeepsTheIndexAndItsTriggers) {
    TempDir dir;
    const std::string path = dir.file("zuxa.db");
    {
        Database db(path);
        db.save_speech(std::string("said before the lock"));
    }
    RawDb holder(path);
    holder.exec("BEGIN IMMEDIATE");
    std::atomic<bool> started{false};
    log.mark();
    // Let go once the start is done or has given up on the lock.
    std::thread releaser([&] {
        // The constructor blocks the main thread, so the lock has to be released from this one.
        // `started` covers a start that ends without logging the message.
        while (!started && log.added().find("setting up the search index") == std::string::npos)
            std::this_thread::sleep_for(2ms);
        holder.exec("ROLLBACK");
    });
    std::optional<Database> db;
    db.emplace(path, Database::Clock{}, 2000ms);
    // Set before the join, since the releaser may still be waiting for it.
    started = true;
    releaser.join();
    EXPECT_TRUE(db->search_available());
    EXPECT_FALSE(db->search_index_pending());
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
    db->save_speech(std::string("said after the lock"));
    EXPECT_EQ(found(*db, "said"),
              (std::vector<std::string>{"said after the lock", "said before the lock"}));
    EXPECT_EQ(log.added().find("ERROR"), std::string::npos) << log.added();
}

TEST_F(IndexDamageTest, ALockWhileTheIndexNeedsSettingUpLeavesItForTheNextStart) {
    TempDir dir;
    const std::string path = dir.file("zuxa.db");
    {
        // With FTS5 off the rows are stored without an index, so the next start has one to set up.
        Database old(path, {}, Database::DEFAULT_BUSY_TIMEOUT, Database::Fts5::off);
        old.save_speech(std::string("said without an index"));
    }
    {
        RawDb holder(path);
        holder.exec("BEGIN IMMEDIATE");
        // The lock is held by this same thread and cannot be freed meanwhile, so the start runs
        // out its 50 ms and goes on without search.
        Database db(path, Database::Clock{}, 50ms);
        EXPECT_FALSE(db.search_available());
        // Released before the save, which needs the write lock itself.
        holder.exec("ROLLBACK");
        // Saves do not need it.
        db.save_speech(std::string("said while it waits"));
        EXPECT_EQ(RawDb(path).scalar("SELECT COUNT(*) FROM speech_log"), "2");
    }
    Database db(path);
    ASSERT_TRUE(db.search_available());
    db.build_search_index();
    // Neither row was indexed when it was saved; both come from the build at this later start.
    EXPECT_EQ(found(db, "said"),
              (std::vector<std::string>{"said while it waits", "said without an index"}));
}

}  // namespace
}  // namespace zuxa::test
