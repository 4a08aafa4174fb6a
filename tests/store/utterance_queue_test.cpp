// Utterances the database does not take at once: kept on disk, offered again in order with their
// own times, after a restart too; a lock held by a second connection and a read-only folder.
#include "store/utterance_queue.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <iterator>

#include "store_test_support.h"

namespace zuxa::test {
namespace {

using namespace std::chrono_literals;

// Runs the queue against a real database file in a temporary folder and checks the outcome from
// three sides: the rows seen by a separate connection, the journal files on disk and the lines
// reported to the user. A typical test blocks the store with a lock or with permissions, speaks
// through say(), waits for the report, lifts the block and then waits until everything is saved.
// Outcomes that depend on a retry are polled with a ten second limit, since they do not arrive
// within the call that caused them.
class UtteranceQueueTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    FakeClock clock;
    std::string path = dir.file("zuxa.db");
    fs::path fallback = dir.path() / "per-user";
    // Members are initialised in the order they are declared: path needs dir, and the database
    // needs both path and clock, so this one has to stay below them.
    std::shared_ptr<Database> db = std::make_shared<Database>(path, clock.as_clock());

    std::shared_ptr<LineCollector> reports = std::make_shared<LineCollector>();

    // Builds a queue over the shared database, so a test can end one queue and start another on
    // the same file, as a restart would. The short retry times keep the tests quick.
    std::unique_ptr<UtteranceQueue> make_queue() {
        UtteranceQueueOptions options;
        options.fallback_dir = fallback;
        options.retry_interval = 50ms;
        options.retry_busy_timeout = 20ms;
        // The callback holds its own share of the collector instead of a pointer to the fixture,
        // so reporting a line does not depend on the fixture's member.
        auto sink = reports;
        return std::make_unique<UtteranceQueue>(
            db, [sink](const std::string& line) { sink->add(line); }, options);
    }

    // Sets the clock before saving, as the expected timestamps come from it: second 1 is stored as
    // "2024-06-01 10:00:01.250000". Distinct seconds make order and times checkable.
    void say(UtteranceQueue& queue, const std::string& text, int second,
             std::vector<std::string> apps = {}) {
        clock.set(local_time(2024, 6, 1, 10, 0, second, 250000));
        queue.save(text, apps);
    }

    // id order, each as "time|text|applications".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        // A fresh connection for each call, so only committed rows show up. The first two columns
        // must not be null, as they are dereferenced unchecked; a null application list reads
        // "null".
        for (auto& r : RawDb(path).query(
                 "SELECT timestamp, speech_text, application_name FROM speech_log ORDER BY id")) {
            out.push_back(*r[0] + "|" + *r[1] + "|" + r[2].value_or("null"));
        }
        return out;
    }
};

// Ends at the opening bracket because the reason that follows varies; count_starting() matches
// this fixed beginning only.
const char* const WAITING = "Utterances are waiting to be saved: the database cannot be written (";

TEST_F(UtteranceQueueTest, StoredAtOnceWhenTheDatabaseTakesIt) {
    auto queue = make_queue();
    say(*queue, "  hello there ", 1, {"Editor", "Chat"});
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"2024-06-01 10:00:01.250000|hello there|Editor, Chat"}));
    EXPECT_EQ(queue->waiting(), 0u);
    // Nothing but white space is dropped altogether: it makes no second row, no waiting entry and
    // no report.
    say(*queue, " \t ", 2);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_FALSE(fs::exists(queue->journal().path()));
    EXPECT_TRUE(reports->lines().empty());
}

TEST_F(UtteranceQueueTest, LockHeldByASecondConnectionKeepsThemInOrderUntilItIsReleased) {
    auto queue = make_queue();
    say(*queue, "before", 0);
    RawDb holder(path);
    holder.exec("BEGIN EXCLUSIVE");
    say(*queue, "one", 1, {"Editor"});
    // Tab, line break and backslash all have a meaning in the journal's line format, so these two
    // texts show that they come back from disk unchanged.
    say(*queue, "two\twith a tab\nand a line", 2);
    say(*queue, "three \\ back", 3);
    // Read without polling: each save() has already counted its utterance as waiting when it
    // returns.
    EXPECT_EQ(queue->waiting(), 3u);
    ASSERT_TRUE(wait_until([&] { return reports->count_starting(WAITING) == 1; }, 10s));
    const auto waiting = reports->lines().at(0);
    EXPECT_NE(waiting.find("database is locked"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find(queue->journal().path().string()), std::string::npos) << waiting;
    // A second journal object on the same path reads the file itself, which shows that the three
    // entries are on disk and not just in the queue's memory.
    EXPECT_EQ(UtteranceJournal(queue->journal().path()).load().size(), 3u);
    // A failed offer takes up to 20 ms on the lock and the next follows 50 ms later, so 200 ms
    // leaves room for more than one.
    std::this_thread::sleep_for(200ms);  // several offers fail; the user is told once
    EXPECT_EQ(reports->count_starting(WAITING), 1);
    // Counted through the connection that holds the lock, since its own transaction cannot keep it
    // waiting. The 1 is "before", so nothing slipped past the lock.
    EXPECT_EQ(holder.scalar("SELECT COUNT(*) FROM speech_log"), "1");

    holder.exec("COMMIT");
    ASSERT_TRUE(queue->wait_until_saved(10s));
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "2024-06-01 10:00:00.250000|before|null",
                          "2024-06-01 10:00:01.250000|one|Editor",
                          "2024-06-01 10:00:02.250000|two\twith a tab\nand a line|null",
                          "2024-06-01 10:00:03.250000|three \\ back|null",
                      }));
    ASSERT_TRUE(wait_until([&] { return reports->lines().size() == 2; }, 10s));
    EXPECT_EQ(reports->lines().back(), "Saved 3 waiting utterance(s) to the database");
    EXPECT_FALSE(fs::exists(queue->journal().path()));

    // Back to normal: the next one is stored at once, and nothing more is reported.
    say(*queue, "after", 4);
    EXPECT_EQ(rows().size(), 5u);
    EXPECT_EQ(reports->lines().size(), 2u);
}

TEST_F(UtteranceQueueTest, WhatWaitedAtTheEndIsSavedAtTheNextStartWithItsOwnTime) {
    {
        RawDb holder(path);
        holder.exec("BEGIN EXCLUSIVE");
        auto queue = make_queue();
        say(*queue, "said before quitting", 7);
        ASSERT_TRUE(wait_until([&] { return reports->count_starting(WAITING) == 1; }, 10s));
        // The queue has to go before the ROLLBACK; otherwise it could still store the entry, and
        // the journal would not be put to the test.
        queue.reset();  // quits while the lock is still held
        holder.exec("ROLLBACK");
    }
    EXPECT_TRUE(rows().empty());
    // A day later, so an entry stamped again on being saved would show 2024-06-02 instead of the
    // time it was said.
    clock.set(local_time(2024, 6, 2, 9, 0, 0));
    reports->clear();
    auto queue = make_queue();
    ASSERT_TRUE(queue->wait_until_saved(10s));
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"2024-06-01 10:00:07.250000|said before quitting|null"}));
    ASSERT_TRUE(wait_until([&] { return !reports->lines().empty(); }, 10s));
    EXPECT_EQ(reports->lines(),
              (std::vector<std::string>{"Saved 1 waiting utterance(s) to the database"}));
    EXPECT_FALSE(fs::exists(queue->journal().path()));
}

TEST_F(UtteranceQueueTest, ReadOnlyFolderKeepsThemInThePerUserFolder) {
    auto queue = make_queue();
    say(*queue, "stored", 0);
    // The fallback folder must exist and change owner while the process still has its full rights
    // and the parent folder is writable.
    fs::create_directories(fallback);
    AsOrdinaryUser::hand_over(dir.path());
    {
        AsOrdinaryUser user;
        // Without write permission no new file can be made next to the database, so the usual
        // journal cannot be created there. The per-user folder lies below but keeps its own mode.
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        say(*queue, "kept aside", 1);
        say(*queue, "kept aside too", 2);
        ASSERT_TRUE(wait_until([&] { return reports->count_starting(WAITING) == 1; }, 10s));
        EXPECT_FALSE(fs::exists(queue->journal().path()));
        EXPECT_EQ(UtteranceJournal(queue->fallback_journal().path()).load().size(), 2u);
        EXPECT_EQ(queue->fallback_journal().path().parent_path(), fallback);
        const auto waiting = reports->lines().at(0);
        EXPECT_NE(waiting.find(queue->fallback_journal().path().string()), std::string::npos)
            << waiting;
        // Makes the folder writable again so that the next retry can succeed and the entries can
        // leave the fallback journal.
        fs::permissions(dir.path(), fs::perms::owner_all);
    }
    ASSERT_TRUE(queue->wait_until_saved(10s));
    EXPECT_EQ(rows(), (std::vector<std::string>{"2024-06-01 10:00:00.250000|stored|null",
                                                "2024-06-01 10:00:01.250000|kept aside|null",
                                                "2024-06-01 10:00:02.250000|kept aside too|null"}));
    EXPECT_FALSE(fs::exists(queue->fallback_journal().path()));
}

TEST_F(UtteranceQueueTest, AnEntryStoredJustBeforeACrashIsNotStoredTwice) {
    // The database took the entry, then the program ended before its journal line went away;
    // the journal also ends in a line cut short.
    const PendingUtterance stored{"2024-06-01 10:00:01.250000", "already stored", std::nullopt};
    const PendingUtterance waiting{"2024-06-01 10:00:02.250000", "still waiting", "Editor"};
    // A false result means the database took the entry; the row now exists while the journal
    // written below still lists it.
    ASSERT_FALSE(db->store_utterances({stored}, 0ms));
    {
        // Written before the queue is made, because the journal of an earlier run is picked up at
        // the start.
        std::ofstream out(path + ".pending", std::ios::binary);
        out << UtteranceJournal::encode(stored) << '\n'
            << UtteranceJournal::encode(waiting) << '\n'
            << "2024-06-01 10:00:03.2";
    }
    auto queue = make_queue();
    ASSERT_TRUE(queue->wait_until_saved(10s));
    // Three journal lines lead to two rows: the first matches the row already there, the second is
    // new and the third has no line break and is skipped.
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"2024-06-01 10:00:01.250000|already stored|null",
                                        "2024-06-01 10:00:02.250000|still waiting|Editor"}));
    EXPECT_NE(log.added().find("Skipped 1 unreadable line(s)"), std::string::npos);
}

// Only the closing line break proves an entry whole. The fifth case has every field complete and
// still has to be skipped, because nothing shows that its text did not go on.
TEST_F(UtteranceQueueTest, LineAppendedAfterACutShortOneIsKept) {
    // A crash may cut the last line anywhere, also where what is left reads like a whole entry.
    const std::vector<std::string> cut_lines = {
        "2024-06-01 10:00:03.2",
        "2024-06-01 10:00:03.250000\tEdi",
        "2024-06-01 10:00:03.250000\t\\N\t",
        "2024-06-01 10:00:03.250000\t\\N\tpartial te",
        "2024-06-01 10:00:03.250000\tEditor\tthe whole text but its line break",
        "2024-06-01 10:00:03.250000\t\\N\tends in half an escape \\",
    };
    const PendingUtterance first{"2024-06-01 10:00:02.250000", "whole", std::nullopt};
    const PendingUtterance u{"2024-06-01 10:00:04", "next", std::nullopt};
    for (const std::string& cut : cut_lines) {
        SCOPED_TRACE(cut);
        const UtteranceJournal journal(dir.path() / "j.pending");
        {
            // Opening truncates the file, so each round starts from one whole line and one cut
            // line. The temporary stream closes at the end of the statement, before load() reads.
            std::ofstream(journal.path(), std::ios::binary)
                << UtteranceJournal::encode(first) << '\n'
                << cut;
        }
        std::size_t skipped = 0;
        EXPECT_EQ(journal.load(&skipped), std::vector<PendingUtterance>{first});
        EXPECT_EQ(skipped, 1u);
        ASSERT_TRUE(journal.append(u, nullptr));
        // The new entry must not run into the cut line. Merely ending that line with a break would
        // not do either: the fifth case would then read as a valid entry and turn up here.
        EXPECT_EQ(journal.load(&skipped), (std::vector<PendingUtterance>{first, u}));
        EXPECT_EQ(skipped, 1u);
    }
}

TEST_F(UtteranceQueueTest, AnEntryWhoseTimeIsNotInTheStoredFormIsSkipped) {
    // The accepted form is date, one space and time to the second, then nothing or a point and six
    // digits. The cases break it by missing parts, wrong separators, stray spaces, a fraction of
    // two digits, or values outside the calendar and the clock.
    const std::vector<std::string> bad_times = {
        "yesterday",
        "2024-06-01",
        "2024-06-01 10:00",
        "2024-06-01T10:00:00",
        "2024-13-01 10:00:00",
        "2024-02-30 10:00:00",
        "2024-06-01 24:00:00",
        "2024-06-01 10:60:00",
        "2024-06-01 10:00:61",
        "2024-06-01 10:00:00.25",
        "2024-06-01 10:00:00,250000",
        " 2024-06-01 10:00:00",
        "2024-06-01 10:00:00.250000 ",
    };
    // encode() writes the time as given and decode() is what refuses it. Text and applications are
    // the same as in the accepted cases below, so only the time can be the cause.
    for (const std::string& time : bad_times) {
        PendingUtterance out;
        EXPECT_FALSE(UtteranceJournal::decode(UtteranceJournal::encode({time, "text", {}}), out))
            << time;
    }
    // 2024 is a leap year, so 29 February passes here while 30 February fails above.
    for (const char* time : {"2024-06-01 10:00:00", "2024-02-29 23:59:59.999999"}) {
        PendingUtterance out;
        EXPECT_TRUE(UtteranceJournal::decode(UtteranceJournal::encode({time, "text", {}}), out))
            << time;
    }
    // At a start: the good entries are saved, the other one is named in the log and not stored.
    {
        std::ofstream out(path + ".pending", std::ios::binary);
        out << UtteranceJournal::encode({"2024-06-01 10:00:01.250000", "good", {}}) << '\n'
            << UtteranceJournal::encode({"01.06.2024 10:00:02", "bad time", {}}) << '\n';
    }
    auto queue = make_queue();
    ASSERT_TRUE(queue->wait_until_saved(10s));
    EXPECT_EQ(rows(), std::vector<std::string>{"2024-06-01 10:00:01.250000|good|null"});
    EXPECT_NE(log.added().find("WARNING - Skipped 1 unreadable line(s) of "), std::string::npos);
}

TEST_F(UtteranceQueueTest, AJournalThatCannotBeReadIsReportedAndLeftAlone) {
    const fs::path journal = path + ".pending";
    {
        std::ofstream out(journal, std::ios::binary);
        out << UtteranceJournal::encode({"2024-06-01 09:00:00.250000", "from before", {}}) << '\n';
    }
    // Opens the file anew on each call, so the two results compare what is on disk before and
    // after the queue ran.
    const auto content = [&] {
        std::ifstream in(journal, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = content();
    fs::create_directories(fallback);
    AsOrdinaryUser::hand_over(dir.path());
    {
        AsOrdinaryUser user;
        // Only the file is closed off; the folder stays writable, so the database works as usual.
        // Root would read the file despite its mode, hence the change of user.
        fs::permissions(journal, fs::perms::none);
        auto queue = make_queue();
        ASSERT_TRUE(wait_until([&] { return !reports->lines().empty(); }, 10s));
        const std::string line = reports->lines().at(0);
        EXPECT_EQ(line.rfind("Utterances kept by an earlier run cannot be read (", 0), 0u) << line;
        EXPECT_NE(line.find(journal.string()), std::string::npos) << line;
        EXPECT_NE(log.added().find("WARNING - Waiting utterances of an earlier run cannot be read"),
                  std::string::npos);
        // Utterances that wait meanwhile go to the per-user folder, and the file stays as it was.
        {
            // The lock forces an utterance to wait while the journal beside the database is
            // unusable.
            RawDb holder(path);
            holder.exec("BEGIN EXCLUSIVE");
            say(*queue, "said while locked", 1);
            ASSERT_TRUE(wait_until([&] { return reports->count_starting(WAITING) == 1; }, 10s));
            holder.exec("ROLLBACK");
        }
        ASSERT_TRUE(queue->wait_until_saved(10s));
        EXPECT_TRUE(fs::exists(journal));
        // The mode is checked before the next line changes it, which content() needs in order to
        // read the file.
        EXPECT_EQ(fs::status(journal).permissions() & fs::perms::all, fs::perms::none);
        fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(content(), before);
    }
    // Readable again: the next start saves what it held.
    auto queue = make_queue();
    ASSERT_TRUE(queue->wait_until_saved(10s));
    // Rows are in id order, that is, in the order of saving: the 09:00 entry comes second because
    // its journal became readable only for this later start.
    EXPECT_EQ(rows(), (std::vector<std::string>{"2024-06-01 10:00:01.250000|said while locked|null",
                                                "2024-06-01 09:00:00.250000|from before|null"}));
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(UtteranceQueueTest, AFifoInPlaceOfTheJournalHoldsNothingUp) {
    const fs::path journal = path + ".pending";
    ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer opens it, so the start runs on
    // another thread and the test can notice a hang.
    auto starting = std::async(std::launch::async, [&] { return make_queue(); });
    if (starting.wait_for(10s) != std::future_status::ready) {
        // Recording the failure is not enough: get() below would wait forever on a blocked start.
        // Opening the write end and closing it again releases the reader.
        ADD_FAILURE() << "the start waits on the FIFO";
        // A writer that comes and goes lets the reader through.
        const int fd = ::open(journal.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    }
    auto queue = starting.get();
    ASSERT_TRUE(wait_until([&] { return !reports->lines().empty(); }, 10s));
    const std::string line = reports->lines().at(0);
    EXPECT_NE(line.find(journal.string() + " is not a regular file"), std::string::npos) << line;
    {
        RawDb holder(path);
        holder.exec("BEGIN EXCLUSIVE");
        say(*queue, "said while locked", 1);
        ASSERT_TRUE(wait_until([&] { return reports->count_starting(WAITING) == 1; }, 10s));
        // With the FIFO in the journal's place, the waiting entry goes to the per-user folder.
        EXPECT_EQ(UtteranceJournal(queue->fallback_journal().path()).load().size(), 1u);
        holder.exec("ROLLBACK");
    }
    ASSERT_TRUE(queue->wait_until_saved(10s));
    EXPECT_EQ(rows(),
              std::vector<std::string>{"2024-06-01 10:00:01.250000|said while locked|null"});
    EXPECT_EQ(fs::status(journal).type(), fs::file_type::fifo);
}

TEST_F(UtteranceQueueTest, ADamagedSearchIndexMakesNoUtteranceWait) {
    auto queue = make_queue();
    say(*queue, "before the damage", 0);
    // Removes a record from the search index's own table behind the store's back and leaves
    // speech_log untouched. The two utterances after it must still be stored at once.
    RawDb(path).exec("DELETE FROM speech_log_fts_data WHERE id = 10");
    say(*queue, "after the damage", 1);
    say(*queue, "and later", 2);
    EXPECT_EQ(queue->waiting(), 0u);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_FALSE(fs::exists(queue->journal().path()));
    EXPECT_TRUE(reports->lines().empty());
}

}  // namespace
}  // namespace zuxa::test
