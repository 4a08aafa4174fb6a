// The keeping time: a run at start and one on each new day, on the retention's own thread,
// with the days moved by hand.
#include "store/speech_retention.h"

#include "store_test_support.h"

namespace zuxa::test {
namespace {

using namespace std::chrono;

// A calendar the test turns; a wait returns once the day changed, or when stopped.
class FakeRetentionClock : public RetentionClock {
  public:
    explicit FakeRetentionClock(local_days today) : today_(today) {}

    local_days today() const override {
        std::lock_guard lock(mutex_);
        return today_;
    }
    void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, milliseconds,
                  const std::function<bool()>& stop) override {
        const local_days waited_on = today();
        const int ticks = ticks_.load();
        ++waits_;
        while (!stop() && today() == waited_on && ticks_.load() == ticks)
            cv.wait_for(lock, milliseconds(2));
    }
    // Ends the wait under way without a new day: the next look of the same day.
    void tick() { ++ticks_; }
    void set(local_days day) {
        std::lock_guard lock(mutex_);
        today_ = day;
    }
    int waits() const { return waits_.load(); }

  private:
    mutable std::mutex mutex_;
    local_days today_;
    std::atomic<int> waits_{0};
    std::atomic<int> ticks_{0};
};

constexpr local_days day(int y, unsigned m, unsigned d) {
    return local_days{year{y} / m / d};
}

class SpeechRetentionTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogTail log;
    std::string path = dir.file("zuxa.db");
    std::shared_ptr<FakeRetentionClock> clock =
        std::make_shared<FakeRetentionClock>(day(2026, 3, 20));
    LineCollector reported;

    void insert(const std::vector<std::string>& timestamps) {
        RawDb raw(path);
        for (const auto& t : timestamps)
            raw.query("INSERT INTO speech_log (speech_text, timestamp) VALUES (?1, ?2)",
                      {"said at " + t, t});
    }
    std::int64_t rows() {
        RawDb raw(path);
        return std::stoll(raw.scalar("SELECT COUNT(*) FROM speech_log"));
    }
};

TEST(SpeechRetentionDays, FirstKeptDayCountsBackOverMonthsYearsAndLeapDays) {
    struct Case {
        local_days today;
        int keep;
        std::string first_kept;
    };
    const std::vector<Case> cases = {
        {day(2026, 3, 20), 1, "2026-03-19"}, {day(2026, 3, 20), 7, "2026-03-13"},
        {day(2026, 3, 1), 1, "2026-02-28"},  {day(2024, 3, 1), 1, "2024-02-29"},
        {day(2026, 1, 5), 30, "2025-12-06"}, {day(2026, 3, 20), 36500, "1926-04-14"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechRetention::first_kept_day(c.today, c.keep), c.first_kept)
            << c.keep << " days";
    }
}

TEST_F(SpeechRetentionTest, DeletesAtStartAndOnEachNewDayAndKeepsTasks) {
    Database db(path);
    insert({"2026-03-12 23:59:59", "2026-03-13 00:00:00", "2026-03-19 10:00:00",
            "2026-03-20 08:00:00"});
    ASSERT_TRUE(db.save_task(1, std::string("A task from the oldest note"), std::nullopt));
    {
        SpeechRetention retention(db, 7, clock,
                                  [this](const std::string& line) { reported.add(line); });
        ASSERT_TRUE(wait_until([&] { return retention.runs() == 1 && clock->waits() >= 1; }));
        EXPECT_EQ(rows(), 3);  // the 12th went: more than 7 days back
        EXPECT_EQ(reported.lines().size(), 1u);
        EXPECT_NE(reported.joined().find("deleted 1 from before 2026-03-13"), std::string::npos)
            << reported.joined();
        EXPECT_NE(reported.joined().find("1 of them not yet sent to the language model"),
                  std::string::npos);

        // The same day again deletes nothing more; the next day its oldest day.
        clock->set(day(2026, 3, 21));
        ASSERT_TRUE(wait_until([&] { return retention.runs() == 2 && clock->waits() >= 2; }));
        EXPECT_EQ(rows(), 2);
        clock->set(day(2026, 3, 22));
        ASSERT_TRUE(wait_until([&] { return retention.runs() == 3 && clock->waits() >= 3; }));
        EXPECT_EQ(rows(), 2);  // nothing of the 14th: no line for the user
        EXPECT_EQ(reported.lines().size(), 2u);
    }
    EXPECT_EQ(db.get_all_tasks().size(), 1u);
    const std::string said = log.added();
    EXPECT_NE(said.find("Keeping utterances for 7 days: deleted 0 from before 2026-03-15"),
              std::string::npos)
        << said;
}

TEST_F(SpeechRetentionTest, ARunThatMeetsALockIsTriedAgainAtTheNextLook) {
    Database db(path, {}, milliseconds(20));
    insert({"2026-01-01 10:00:00"});
    RawDb other(path);
    other.exec("BEGIN IMMEDIATE");
    SpeechRetention retention(db, 30, clock,
                              [this](const std::string& line) { reported.add(line); });
    ASSERT_TRUE(wait_until([&] { return retention.runs() >= 1 && clock->waits() >= 1; }));
    EXPECT_EQ(rows(), 1);
    EXPECT_NE(reported.joined().find("could not be deleted"), std::string::npos)
        << reported.joined();
    // The next look of the same day fails again, and is only logged.
    clock->tick();
    ASSERT_TRUE(wait_until([&] { return retention.runs() >= 2 && clock->waits() >= 2; }));
    EXPECT_EQ(reported.lines().size(), 1u) << reported.joined();
    other.exec("ROLLBACK");
    // The one after it goes through.
    clock->tick();
    ASSERT_TRUE(wait_until([&] { return rows() == 0 && retention.runs() == 3; }));
    EXPECT_EQ(reported.lines().size(), 2u) << reported.joined();  // and what it deleted
}

TEST_F(SpeechRetentionTest, StoppingEndsAWaitAtOnce) {
    Database db(path);
    {
        SpeechRetention retention(db, 30, clock,
                                  [this](const std::string& line) { reported.add(line); });
        ASSERT_TRUE(wait_until([&] { return clock->waits() >= 1; }));
    }  // joined here, or the test hangs
    EXPECT_EQ(reported.lines().size(), 0u);
}

}  // namespace
}  // namespace zuxa::test
