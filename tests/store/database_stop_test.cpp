// A stoppable copy of the store: its waits for a file another program holds locked, and its long
// statements, end when asked; without the ask it waits as the store always did.
#include <atomic>
#include <future>

#include "store_test_support.h"

namespace zuxa::test {
namespace {

using namespace std::chrono_literals;

// Far longer than any test runs: an operation that returns did not sit out the time-out.
constexpr std::chrono::milliseconds HOUR{3'600'000};

class StoppableStore : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");
    Database store{path, {}, HOUR};
    std::atomic<bool> stop{false};
    Database copy = store.stoppable([this] { return stop.load(); });
};

// Whether the call behind `result` returned within `deadline`.
template <typename T>
bool returns_within(std::future<T>& result, std::chrono::milliseconds deadline) {
    return result.wait_for(deadline) == std::future_status::ready;
}

TEST_F(StoppableStore, AWaitForALockedFileEndsWhenAsked) {
    store.save_speech("kept");
    // Declared before the lock, so that a failing test frees the file before it waits for them.
    std::future<std::vector<SpeechLogRow>> read;
    std::future<std::optional<std::int64_t>> write;
    RawDb other(path);
    other.exec("BEGIN EXCLUSIVE");

    read = std::async(std::launch::async, [&] { return copy.get_unprocessed_logs(); });
    write = std::async(std::launch::async,
                       [&] { return copy.get_or_create_scheduled_run("2026-05-04 12:00:00"); });
    // Both wait for the lock, and keep waiting while nobody asks them to stop.
    EXPECT_FALSE(returns_within(read, 300ms));
    EXPECT_FALSE(returns_within(write, 0ms));

    stop = true;
    ASSERT_TRUE(returns_within(read, 10s));
    ASSERT_TRUE(returns_within(write, 10s));
    EXPECT_TRUE(read.get().empty());  // the neutral result of a failed read
    EXPECT_FALSE(write.get().has_value());
    EXPECT_NE(log.added().find("database is locked"), std::string::npos) << log.added();

    // The write that gave up left nothing behind; with the file free again, the copy works
    // even while stopped (only waits and long statements are cut short).
    other.exec("ROLLBACK");
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM scheduled_ai_runs"), "0");
    EXPECT_TRUE(copy.get_or_create_scheduled_run("2026-05-04 12:00:00").has_value());
    EXPECT_EQ(copy.get_unprocessed_logs().size(), 1u);
}

TEST_F(StoppableStore, WithoutTheAskItWaitsForTheLockAndSucceeds) {
    std::future<std::optional<std::int64_t>> original, stoppable;
    RawDb other(path);
    other.exec("BEGIN EXCLUSIVE");
    original = std::async(std::launch::async,
                          [&] { return store.get_or_create_scheduled_run("2026-05-04 12:00:00"); });
    stoppable = std::async(std::launch::async,
                           [&] { return copy.get_or_create_scheduled_run("2026-05-04 15:00:00"); });
    EXPECT_FALSE(returns_within(stoppable, 300ms));
    other.exec("COMMIT");
    ASSERT_TRUE(returns_within(original, 10s));
    ASSERT_TRUE(returns_within(stoppable, 10s));
    EXPECT_TRUE(original.get().has_value());
    EXPECT_TRUE(stoppable.get().has_value());
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM scheduled_ai_runs"), "2");
}

TEST_F(StoppableStore, AskingTheCopyLeavesTheStoreItCameFromAlone) {
    stop = true;
    std::future<std::optional<std::int64_t>> original;
    RawDb other(path);
    other.exec("BEGIN EXCLUSIVE");
    original = std::async(std::launch::async,
                          [&] { return store.get_or_create_scheduled_run("2026-05-04 12:00:00"); });
    EXPECT_FALSE(copy.get_or_create_scheduled_run("2026-05-04 15:00:00").has_value());
    EXPECT_FALSE(returns_within(original, 300ms));  // still waiting
    other.exec("COMMIT");
    ASSERT_TRUE(returns_within(original, 10s));
    EXPECT_TRUE(original.get().has_value());
}

TEST_F(StoppableStore, ALongStatementEndsWhenAsked) {
    RawDb other(path);
    other.exec("BEGIN");
    for (int i = 0; i < 20000; ++i) {
        other.exec("INSERT INTO speech_log (speech_text, timestamp) VALUES ('row " +
                   std::to_string(i) + "', '2026-05-04 10:00:00')");
    }
    other.exec("COMMIT");
    const auto range = [&](Database& db) {
        return db.get_logs_from_time_range("2026-05-04 00:00:00", "2026-05-05 00:00:00");
    };
    EXPECT_EQ(range(copy).size(), 20000u);
    stop = true;
    EXPECT_TRUE(range(copy).empty());
    EXPECT_NE(log.added().find("interrupt"), std::string::npos) << log.added();
    EXPECT_EQ(range(store).size(), 20000u);
}

}  // namespace
}  // namespace zuxa::test
