// The reader a window keeps: one connection for its life, and a read that gives way when told.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "store/database_reader.h"
#include "store_test_support.h"

namespace zuxa::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const std::vector<SpeechLogRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.speech_text);
    return out;
}

class ReaderTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");
};

TEST_F(ReaderTest, ReadsOverTheConnectionItOpenedFirstForItsWholeLife) {
    {
        Database db(path);
        db.save_speech(std::string("said before the move"));
        db.save_task(1, std::string("Pay the invoice"), std::nullopt);
    }
    Database db(path);
    Database::Reader reader(db);
    ASSERT_EQ(texts(reader.get_speech_paginated().rows),
              std::vector<std::string>{"said before the move"});
    // The file moves away: a connection opened now finds another file at the path; the
    // reader's still reads the one it opened.
    fs::rename(path, dir.file("moved.db"));
    log.mark();
    EXPECT_EQ(texts(reader.get_speech_paginated(1, 10, std::nullopt, "move").rows),
              std::vector<std::string>{"said before the move"});
    EXPECT_EQ(reader.get_tasks_paginated(1, 10, "invoice").total, 1);
    EXPECT_EQ(reader.get_speech_paginated(1, 10, std::string("2000-01-01")).total, 0);
    EXPECT_EQ(log.added(), "");
    EXPECT_EQ(db.get_speech_paginated().second, 0);
    EXPECT_NE(log.added().find("no such table"), std::string::npos);
}

TEST_F(ReaderTest, AReadThatFailsIsLoggedAndTheNextOneReadsAgain) {
    {
        Database db(path);
        db.save_speech(std::string("one utterance"));
    }
    Database db(path, {}, 50ms);
    Database::Reader reader(db);
    ASSERT_EQ(reader.get_speech_paginated().total, 1);
    RawDb holder(path);
    holder.exec("BEGIN EXCLUSIVE");
    log.mark();
    EXPECT_EQ(reader.get_speech_paginated().total, 0);
    EXPECT_NE(log.added().find("retrieving paginated speech"), std::string::npos);
    holder.exec("ROLLBACK");
    EXPECT_EQ(reader.get_speech_paginated().total, 1);
}

TEST_F(ReaderTest, AReadGivesWayAsSoonAsItIsToldAndSaysNothing) {
    {
        Database db(path);
        RawDb raw(path);
        raw.exec("BEGIN");
        for (int i = 0; i < 20000; ++i)
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {"common words number " + std::to_string(i), "2025-03-14 08:00:00"});
        raw.exec("COMMIT");
    }
    // Far longer than the test waits: only giving way ends the wait for the lock.
    Database db(path, {}, 600s);
    Database::Reader reader(db);
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    reader.interrupt_when([&] {
        ++asked;
        return stop.load();
    });
    ASSERT_EQ(reader.get_speech_paginated(1, 10, std::nullopt, "common").total, 1000);
    log.mark();

    // Waiting for a lock held elsewhere. (The holder goes first, so that a read that does not
    // give way ends when the test does.)
    std::future<RowPage<SpeechLogRow>> waiting;
    RawDb holder(path);
    holder.exec("BEGIN EXCLUSIVE");
    asked = 0;
    waiting = std::async(std::launch::async, [&] {
        return reader.get_speech_paginated(1, 10, std::nullopt, "common");
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    stop = true;
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    const RowPage<SpeechLogRow> gave_way = waiting.get();
    EXPECT_TRUE(gave_way.rows.empty());
    EXPECT_EQ(gave_way.total, 0);
    holder.exec("ROLLBACK");

    // Under way: a search that steps through thousands of matches.
    EXPECT_EQ(reader.get_speech_paginated(1, 10, std::nullopt, "common").total, 0);
    EXPECT_EQ(log.added(), "");

    // Not told: it reads as before, over the same connection.
    stop = false;
    EXPECT_EQ(reader.get_speech_paginated(1, 10, std::nullopt, "common").total, 1000);
}

}  // namespace
}  // namespace zuxa::test
