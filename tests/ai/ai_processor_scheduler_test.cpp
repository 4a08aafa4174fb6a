// The run scheduler with an injected clock: slots, runs, the start-up catch-up, the scheduler
// thread and its waits, the schedule report, and quitting while a request is in flight.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/ai_processor.h"
#include "ai/fake_scheduler_clock.h"
#include "ai/openai/openai_client.h"
#include "ai/temp_store.h"
#include "ai/time_text.h"
#include "fakes/fake_chat_server.h"
#include "shell/scoped_locale.h"
#include "support/line_collector.h"

namespace zuxa {
namespace {

using fakes::FakeChatServer;
using test::LineCollector;
using testing::FakeSchedulerClock;
using testing::TempStore;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace tt = time_text;

// A reply holding one topic with one step. Each request answered with it adds one row to the tasks
// table, so counting tasks also counts the requests that were handled to the end: three requests
// give three tasks.
const char* const ONE_TASK = R"([{"title": "Topic", "action_items": [{"title": "step"}]}])";

// Dates are in May 2026 unless a test builds them itself, so at(10, 9) is 2026-05-10 09:00:00. The
// last argument is in microseconds, which lets at(10, 23, 59, 59, 999999) name the last instant
// before midnight.
LocalTime at(int d, int h, int m = 0, int s = 0, int us = 0) {
    return tt::make_local(2026, 5, d, h, m, s, us);
}

// Member order matters here. C++ destroys members in reverse, so the processor goes first, while
// the clock, sink, server and store it works with still exist. Moving ai above them would let a
// scheduler thread outlive what it uses.
class Scheduler : public ::testing::Test {
  protected:
    // Builds a processor on a new fake clock, while the store, server and sink stay the same. A
    // test can therefore call it again to play a second start of the program on the same data.
    // Lines from the earlier processor stay in the sink until the test clears it.
    void make(LocalTime now) {
        clock = std::make_shared<FakeSchedulerClock>(now);
        AIProcessorOptions o;
        o.api_key = "sk-scheduler-test";
        o.clock = clock;
        const std::string base_url = server.base_url();
        // The URL is captured by value because the factory is called after make() has returned,
        // when its locals are gone.
        o.client_factory = [base_url](const std::string& key) {
            openai::OpenAIClientOptions c;
            c.api_key = key;
            c.base_url = base_url;
            c.connect_timeout = 2s;
            c.total_timeout = 20s;
            return std::make_unique<openai::OpenAIClient>(c);
        };
        ai = std::make_unique<AIProcessor>(store.db(), std::ref(sink), o);
        // One scripted reply can answer several requests; the day-away test sends five with it.
        // Tests that need a failure, a delay or a hang call script() again after make(), since a
        // script set before it would be replaced here.
        server.script({FakeChatServer::completion(ONE_TASK)});
    }

    // The user messages the service received.
    std::vector<std::string> prompts() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            // Index 1 is the user message of the request. The results follow the order of the
            // requests, so prompts()[0] is the oldest one since the fixture was built, not since
            // the last run.
            out.push_back(json::parse(r.body)["messages"][1]["content"]);
        }
        return out;
    }

    // Looks for the expected lines as a subsequence: whole lines must match and keep their order,
    // but other lines may stand between them. With lines A, X, B the list {A, B} passes and {B, A}
    // fails. The fatal assertion only leaves this helper, so the calling test goes on after a
    // failure.
    void expect_in_order(const std::vector<std::string>& expected) {
        const auto lines = sink.lines();
        std::size_t at_line = 0;
        for (const auto& e : expected) {
            while (at_line < lines.size() && lines[at_line] != e) ++at_line;
            ASSERT_LT(at_line, lines.size()) << "missing, in order: \"" << e << "\"\n"
                                             << sink.joined();
            // Stepping past the match makes a repeated entry need a second line of its own, as
            // with the separator that stands both above and below a heading.
            ++at_line;
        }
    }

    TempStore store;
    FakeChatServer server;
    LineCollector sink;
    std::shared_ptr<FakeSchedulerClock> clock;
    std::unique_ptr<AIProcessor> ai;
};

// Slots lie three hours apart, from 00:00 to 21:00. The next slot is strictly later than now:
// exactly 09:00 gives 12:00, while one microsecond earlier gives 09:00. After 21:00 the answer is
// midnight of the next day, also across the end of a year.
TEST_F(Scheduler, NextSlot) {
    const std::pair<LocalTime, LocalTime> cases[] = {
        {at(10, 21, 0, 1), at(11, 0)},
        {at(10, 23, 59, 59, 999999), at(11, 0)},
        {at(10, 9, 0, 0), at(10, 12)},
        {at(10, 8, 59, 59, 999999), at(10, 9)},
        {at(10, 0, 0, 0), at(10, 3)},
        {at(10, 20, 59, 59), at(10, 21)},
        {tt::make_local(2026, 12, 31, 22), tt::make_local(2027, 1, 1, 0)},
    };
    make(at(10, 0));
    for (const auto& [now, next] : cases) {
        // The same processor is asked again after the clock moves, so the answer must come from
        // the clock at each call and not from a value kept at construction.
        clock->set(now);
        EXPECT_EQ(ai->get_next_scheduled_time(), next) << tt::format_datetime(now);
    }
}

// Finds where a run's interval begins. A slot time gives the slot three hours earlier, and its
// seconds do not matter, so 09:00:59 still gives 06:00. A time on no slot, such as 10:17:42, gives
// 21:00 of the day before; the remaining-logs run at start-up uses that longer reach.
TEST_F(Scheduler, IntervalStartRule) {
    make(at(10, 0));
    const std::pair<const char*, LocalTime> cases[] = {
        {"2026-05-11 00:00:00", at(10, 21)}, {"2026-05-10 12:00:00", at(10, 9)},
        {"2026-05-10 09:00:00", at(10, 6)},  {"2026-05-10 09:00:59", at(10, 6)},
        {"2026-05-10 10:17:42", at(9, 21)},  {"2026-05-10 21:00:00", at(10, 18)},
    };
    for (const auto& [text, start] : cases) {
        EXPECT_EQ(ai->_get_previous_scheduled_time(text), start) << text;
    }
    // Only whole seconds are accepted as run text. A fraction makes the parse throw here, whereas
    // process_logs_for_scheduled_time turns a parse error into a sink line and returns 0.
    EXPECT_THROW(ai->_get_previous_scheduled_time("2026-05-10 09:00:00.5"), std::exception);
}

TEST_F(Scheduler, RunCoversFromThePreviousSlotUpToButNotIncludingItsOwn) {
    make(at(10, 9, 0, 5));
    // One microsecond before the interval opens. The row belongs to the 06:00 slot, which has not
    // run, so the 09:00 run must leave it alone.
    const auto before = store.add_log("too early", "2026-05-10 05:59:59.999999");
    const auto first = store.add_log("at six", "2026-05-10 06:00:00");
    const auto last = store.add_log("just before nine", "2026-05-10 08:59:59.999999");
    const auto at_nine = store.add_log("at nine", "2026-05-10 09:00:00");
    const auto after = store.add_log("half a second later", "2026-05-10 09:00:00.500000");
    store.db().get_or_create_scheduled_run("2026-05-10 09:00:00");

    // The result counts the intervals that were sent and handled, not the rows: two rows in one
    // interval make one request and give 1. The row count is kept on the run and read with
    // run_logs().
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 09:00:00"), 1);
    ASSERT_EQ(prompts().size(), 1u);
    EXPECT_NE(prompts()[0].find("[06:00]: at six\n[08:59]: just before nine\n"), std::string::npos);
    EXPECT_NE(prompts()[0].find("from a 06:00 AM to 09:00 AM time period"), std::string::npos);
    EXPECT_TRUE(store.log_processed(first));
    EXPECT_TRUE(store.log_processed(last));
    for (auto id : {before, at_nine, after}) EXPECT_FALSE(store.log_processed(id));
    EXPECT_EQ(store.run_processed("2026-05-10 09:00:00"), 1);
    EXPECT_EQ(store.run_logs("2026-05-10 09:00:00"), 2);
    expect_in_order({"Processing 2 logs from interval: 2026-05-10 06:00:00 to 2026-05-10 09:00:00",
                     "Successfully processed 1 interval(s) for scheduled run at 2026-05-10 "
                     "09:00:00"});

    // The half-second row belongs to the 12:00 run, and the midnight run reaches back to 21:00.
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 12:00:00"), 1);
    // The midnight run is named by the day it falls on, 11 May, but its rows are those of the
    // evening of 10 May. Its start has to cross the date line backwards.
    EXPECT_TRUE(store.log_processed(after));
    const auto late = store.add_log("late", "2026-05-10 21:00:00");
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-11 00:00:00"), 1);
    EXPECT_TRUE(store.log_processed(late));
    EXPECT_NE(prompts().back().find("from a 09:00 PM to 12:00 AM time period"), std::string::npos);
}

// An empty interval is finished work, not a failure: the run is marked with zero rows, so a later
// catch-up does not find it missed. The result is still 0 because nothing was sent.
TEST_F(Scheduler, EmptyIntervalIsMarkedWithoutCallingTheModel) {
    make(at(10, 12, 1));
    store.db().get_or_create_scheduled_run("2026-05-10 12:00:00");
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 12:00:00"), 0);
    EXPECT_EQ(sink.lines(),
              std::vector<std::string>{
                  "No unprocessed logs found for scheduled run at 2026-05-10 12:00:00"});
    EXPECT_EQ(store.run_processed("2026-05-10 12:00:00"), 1);
    EXPECT_EQ(store.run_logs("2026-05-10 12:00:00"), 0);
    EXPECT_EQ(server.request_count(), 0u);
}

// A reply that cannot be read ends the run all the same. The run is marked and records the one row
// it found, while the row itself stays unprocessed. That difference is what lets a later run pick
// the row up without running the slot again.
TEST_F(Scheduler, FailedGroupStillMarksTheRunButNotTheRows) {
    make(at(10, 12, 1));
    const auto id = store.add_log("x", "2026-05-10 10:00:00");
    store.db().get_or_create_scheduled_run("2026-05-10 12:00:00");
    server.script({FakeChatServer::completion("no json here")});
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 12:00:00"), 0);
    EXPECT_EQ(store.run_processed("2026-05-10 12:00:00"), 1);
    EXPECT_EQ(store.run_logs("2026-05-10 12:00:00"), 1);
    EXPECT_FALSE(store.log_processed(id));
    EXPECT_TRUE(sink.contains("No intervals processed for scheduled run at 2026-05-10 12:00:00"));
}

TEST_F(Scheduler, RunTextInAnotherFormIsAnErrorAndStaysUnmarked) {
    make(at(10, 12, 1));
    store.add_log("x", "2026-05-10 10:00:00");
    // The seconds are missing from the run text. The error is caught inside the call, reported
    // with a trace line, and no request goes out.
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 12:00"), 0);
    EXPECT_TRUE(
        sink.contains("Error processing logs for scheduled time 2026-05-10 12:00: time data "
                      "'2026-05-10 12:00' does not match format '%Y-%m-%d %H:%M:%S'"))
        << sink.joined();
    EXPECT_TRUE(sink.any_starts_with("Trace: process_logs_for_scheduled_time: "));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Scheduler, CatchUpAfterADayAway) {
    // Closed at 14:00 yesterday with the 15:00 row made ahead; started again at 10:17:42.
    make(at(10, 10, 17, 42));
    // This is the only run row in the store before the catch-up. The other missed slots have to be
    // worked out: 18:00 and 00:00 from rows that lie in their intervals, and 03:00, 06:00 and
    // 09:00 because they are slots of today that have passed.
    store.db().get_or_create_scheduled_run("2026-05-09 15:00:00");
    const auto y13 = store.add_log("yesterday at one", "2026-05-09 13:00:00");
    const auto y16 = store.add_log("yesterday at four", "2026-05-09 16:00:00");
    const auto t07 = store.add_log("this morning", "2026-05-10 07:00:00");
    const auto t10 = store.add_log("just now", "2026-05-10 10:00:00");
    // Added last on purpose though it is not the newest by time. It still goes out third, which
    // shows that the order comes from the slots and not from the row ids.
    const auto y22 = store.add_log("last night", "2026-05-09 22:00:00");

    // Six missed slots are announced but two of them, 03:00 and 06:00, hold no rows and are not
    // counted. The four that sent a request plus the remaining-logs run at 10:17:42 make 5.
    EXPECT_EQ(ai->check_and_process_missed_runs(), 5);
    const std::string sep(60, '=');
    expect_in_order({sep, "Checking for missed scheduled AI processing runs...", sep,
                     "Found 6 missed scheduled run(s)",
                     "Found unprocessed logs that need to be processed", "",
                     "Processing missed run scheduled for 2026-05-09 15:00:00...",
                     "Processing missed run scheduled for 2026-05-09 18:00:00...",
                     "Processing missed run scheduled for 2026-05-10 00:00:00...",
                     "Processing missed run scheduled for 2026-05-10 03:00:00...",
                     "Processing missed run scheduled for 2026-05-10 06:00:00...",
                     "Processing missed run scheduled for 2026-05-10 09:00:00...", "",
                     "Processing remaining unprocessed logs...",
                     "Processing 1 logs from interval: 2026-05-09 21:00:00 to 2026-05-10 10:17:42",
                     "", "Completed processing 5 missed scheduled run(s)", sep});
    // 15:00 and 18:00 yesterday (18:00 never got a row), 00:00 (last night's row), 09:00 and the
    // 10:17:42 run: one request each, oldest first.
    ASSERT_EQ(prompts().size(), 5u);
    EXPECT_NE(prompts()[0].find("[13:00]: yesterday at one"), std::string::npos);
    EXPECT_NE(prompts()[1].find("[16:00]: yesterday at four"), std::string::npos);
    EXPECT_NE(prompts()[2].find("[22:00]: last night"), std::string::npos);
    EXPECT_NE(prompts()[3].find("[07:00]: this morning"), std::string::npos);
    // The remaining-logs run reaches back to 21:00 yesterday, yet it sends only this row: the
    // 22:00 and 07:00 rows inside its reach were already processed by the 00:00 and 09:00 runs.
    EXPECT_NE(prompts()[4].find("[10:00]: just now"), std::string::npos);
    for (auto id : {y13, y16, t07, t10, y22}) EXPECT_TRUE(store.log_processed(id));
    for (const char* slot : {"2026-05-09 15:00:00", "2026-05-09 18:00:00", "2026-05-10 00:00:00",
                             "2026-05-10 03:00:00", "2026-05-10 06:00:00", "2026-05-10 09:00:00",
                             "2026-05-10 10:17:42"}) {
        EXPECT_EQ(store.run_processed(slot), 1) << slot;
    }
    // No value means that the slot has no run row at all, which is different from 0, a row that
    // exists but is not marked. A past slot of yesterday without logs gets no row, and neither
    // does the 12:00 slot still to come.
    EXPECT_EQ(store.run_processed("2026-05-09 21:00:00"), std::nullopt);  // held no row
    EXPECT_EQ(store.run_processed("2026-05-10 12:00:00"), std::nullopt);
}

TEST_F(Scheduler, CatchUpLooksBackThirtyDaysAndNeverRerunsASlot) {
    make(at(10, 10, 17, 42));
    // Counted from 10 May, the look-back ends around 10 April. The 31 March row lies outside it
    // and the 20 April row inside.
    const auto old = store.add_log("forty days ago", "2026-03-31 10:00:00");
    const auto recent = store.add_log("twenty days ago", "2026-04-20 10:00:00");
    // A slot that ran and failed: the slot is not run again, but its rows go to the model with
    // a later run, as a group of that slot's own three hours.
    const auto failed = store.add_log("failed run", "2026-05-01 10:00:00");
    store.db().get_or_create_scheduled_run("2026-05-01 12:00:00");
    // Marking the run while its row stays unprocessed gives the same state as a run whose request
    // failed.
    store.db().mark_scheduled_run_completed("2026-05-01 12:00:00", 1);

    // 2026-04-20 12:00, then the first missed run of today takes the failed run's row, and the
    // forty-day-old row still waits, so the remaining-logs run counts too.
    EXPECT_EQ(ai->check_and_process_missed_runs(), 3);
    EXPECT_TRUE(sink.contains("Unprocessed logs older than 30 days are left as they are"))
        << sink.joined();
    // Three runs are counted but only two requests are sent, because the remaining-logs run finds
    // nothing that it may send.
    ASSERT_EQ(prompts().size(), 2u) << sink.joined();
    EXPECT_NE(prompts()[0].find("[10:00]: twenty days ago"), std::string::npos);
    EXPECT_NE(prompts()[1].find("[10:00]: failed run"), std::string::npos);
    EXPECT_NE(prompts()[1].find("from a 09:00 AM to 12:00 PM time period"), std::string::npos);
    expect_in_order({"Processing missed run scheduled for 2026-05-10 00:00:00...",
                     "Processing 1 logs from interval: 2026-05-01 09:00:00 to 2026-05-01 12:00:00",
                     "Successfully processed 1 interval(s) for scheduled run at 2026-05-10 "
                     "00:00:00"});
    EXPECT_TRUE(store.log_processed(recent));
    EXPECT_FALSE(store.log_processed(old));
    EXPECT_TRUE(store.log_processed(failed));
    EXPECT_EQ(store.run_processed("2026-04-20 12:00:00"), 1);
    // The old slot is not even given a run row, so the look-back limits which slots are made as
    // well as which rows are sent.
    EXPECT_EQ(store.run_processed("2026-03-31 12:00:00"), std::nullopt);
    EXPECT_EQ(store.run_processed("2026-05-01 12:00:00"), 1);

    // A second start sends nothing again.
    sink.clear();
    // The second call works on the same store, where the forty-day-old row is still unprocessed.
    // What matters is that the number of requests stays at two.
    ai->check_and_process_missed_runs();
    EXPECT_EQ(prompts().size(), 2u) << sink.joined();
}

// A row saved late from the journal with its own time, inside a slot that has run already.
TEST_F(Scheduler, ALateRowOfASlotThatRanGoesWithTheNextRun) {
    make(at(10, 9, 0, 5));
    const auto on_time = store.add_log("on time", "2026-05-10 08:00:00");
    store.db().get_or_create_scheduled_run("2026-05-10 09:00:00");
    // The slot must have run and been marked before the late row arrives. Otherwise the row would
    // simply wait for the 09:00 run and the late scan would not be tested.
    ASSERT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 09:00:00"), 1);
    ASSERT_TRUE(store.log_processed(on_time));

    clock->set(at(10, 12, 0, 5));
    ASSERT_EQ(store.db().store_utterances({PendingUtterance{"2026-05-10 08:59:59.500000",
                                                            "late from the journal", "Editor"}},
                                          1s),
              std::nullopt);
    // The id is read back as the highest one in the table, so this must come before the next
    // add_log(); after it, MAX(id) would name a different row.
    const auto late = std::stoll(*store.text("SELECT MAX(id) FROM speech_log"));
    const auto at_ten = store.add_log("at ten", "2026-05-10 10:00:00");
    // Rows the late scan must leave: a slot that has not run keeps its rows for its own run, and
    // the look-back ends thirty days back.
    const auto missed = store.add_log("of a slot that never ran", "2026-05-10 02:00:00");
    // Creating the row without marking it leaves the 03:00 slot as one that has not run. The
    // forty-day-old slot below is the opposite case: it is marked as run, and only its age keeps
    // its row out.
    store.db().get_or_create_scheduled_run("2026-05-10 03:00:00");
    const auto old = store.add_log("forty days ago", "2026-03-31 10:00:00");
    store.db().get_or_create_scheduled_run("2026-03-31 12:00:00");
    store.db().mark_scheduled_run_completed("2026-03-31 12:00:00", 0);
    store.db().get_or_create_scheduled_run("2026-05-10 12:00:00");
    sink.clear();

    // Two intervals are sent under one run: the late row with 06:00 to 09:00, then the run's own
    // 09:00 to 12:00.
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 12:00:00"), 2) << sink.joined();
    std::vector<std::string> sent = prompts();
    ASSERT_EQ(sent.size(), 3u) << sink.joined();
    sent.erase(sent.begin());  // the 09:00 run's
    // The late row alone, with its own slot's three hours; then the run's own interval.
    EXPECT_NE(sent[0].find("from a 06:00 AM to 09:00 AM time period"), std::string::npos);
    // The prompt shows the time cut to the minute, so 08:59:59.5 appears as 08:59, and adds the
    // application the words were spoken in.
    EXPECT_NE(sent[0].find("[08:59] (in Editor): late from the journal"), std::string::npos)
        << sent[0];
    // The row at 08:00 lies in the same interval but was processed by the 09:00 run. Only
    // unprocessed rows join the group, so it is not sent twice.
    EXPECT_EQ(sent[0].find("on time"), std::string::npos);
    EXPECT_NE(sent[1].find("from a 09:00 AM to 12:00 PM time period"), std::string::npos);
    EXPECT_NE(sent[1].find("[10:00]: at ten"), std::string::npos);
    for (const auto& p : sent) {
        EXPECT_EQ(p.find("never ran"), std::string::npos);
        EXPECT_EQ(p.find("forty days ago"), std::string::npos);
    }
    expect_in_order({"Processing 1 logs from interval: 2026-05-10 06:00:00 to 2026-05-10 09:00:00",
                     "Processing 1 logs from interval: 2026-05-10 09:00:00 to 2026-05-10 12:00:00",
                     "Successfully processed 2 interval(s) for scheduled run at 2026-05-10 "
                     "12:00:00"});
    EXPECT_TRUE(store.log_processed(late));
    EXPECT_TRUE(store.log_processed(at_ten));
    EXPECT_FALSE(store.log_processed(missed));
    EXPECT_FALSE(store.log_processed(old));
    EXPECT_EQ(store.run_processed("2026-05-10 12:00:00"), 1);
    // The run records both rows, including the one that belongs to the earlier slot.
    EXPECT_EQ(store.run_logs("2026-05-10 12:00:00"), 2);
    EXPECT_EQ(store.count("tasks"), 3);  // one per request

    // Once sent, it is not sent again.
    store.db().get_or_create_scheduled_run("2026-05-10 15:00:00");
    clock->set(at(10, 15, 0, 5));
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 15:00:00"), 0);
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(Scheduler, StopOnAStoppedSchedulerChangesNothing) {
    make(at(10, 9, 0, 5));
    const auto id = store.add_log("at seven", "2026-05-10 07:00:00");
    store.db().get_or_create_scheduled_run("2026-05-10 09:00:00");
    // Stopping without a running scheduler must leave no lasting cancelled state behind and write
    // nothing. The run that follows has to reach the model as usual.
    ai->stop_scheduler();
    EXPECT_EQ(sink.lines(), std::vector<std::string>{});
    EXPECT_EQ(ai->process_logs_for_scheduled_time("2026-05-10 09:00:00"), 1) << sink.joined();
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(store.log_processed(id));
    // Nothing is left to count: the 09:00 slot is marked and the earlier slots of today hold no
    // rows.
    EXPECT_EQ(ai->check_and_process_missed_runs(), 0) << sink.joined();
}

TEST_F(Scheduler, CatchUpWithNothingToDo) {
    // At 00:30 the midnight slot is the only one of today that has passed, so marking it leaves no
    // missed run.
    make(at(10, 0, 30));
    store.db().get_or_create_scheduled_run("2026-05-10 00:00:00");
    store.db().mark_scheduled_run_completed("2026-05-10 00:00:00", 0);
    const std::string sep(60, '=');
    EXPECT_EQ(ai->check_and_process_missed_runs(), 0);
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                                sep, "Checking for missed scheduled AI processing runs...", sep,
                                "No missed scheduled runs found and no unprocessed logs", sep}));
}

TEST_F(Scheduler, CatchUpTakesTheSlotOfTheLastFiveMinutes) {
    // At 09:05:59 the scheduler's own loop would still take the 09:00 slot too. The catch-up does
    // not leave it to the loop, so the two can meet on one slot and have to agree on who runs it.
    make(at(10, 9, 5, 59));
    store.add_log("x", "2026-05-10 08:00:00");
    // 00:00, 03:00 and 06:00 are empty and not counted; 09:00 ran.
    EXPECT_EQ(ai->check_and_process_missed_runs(), 1);
    EXPECT_EQ(store.run_processed("2026-05-10 09:00:00"), 1);
    EXPECT_EQ(store.run_logs("2026-05-10 09:00:00"), 1);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Scheduler, RemainingLogsRunIsCountedWhateverItsResult) {
    // 10:17: every slot of today is empty; the rows of last night go to the remaining-logs
    // run, whose request fails. It counts all the same.
    make(at(10, 10, 17, 0));
    const auto id = store.add_log("last night", "2026-05-09 22:00:00");
    for (const char* slot : {"2026-05-10 00:00:00", "2026-05-10 03:00:00", "2026-05-10 06:00:00",
                             "2026-05-10 09:00:00"}) {
        store.db().get_or_create_scheduled_run(slot);
        // With the slots of today marked as done, the catch-up has no missed run to offer, and the
        // row can only go out with the remaining-logs run.
        store.db().mark_scheduled_run_completed(slot, 0);
    }
    server.script({FakeChatServer::error(400, "bad request")});
    EXPECT_EQ(ai->check_and_process_missed_runs(), 1) << sink.joined();
    // One request in all: a reply with status 400 is not tried again.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(sink.contains("No intervals processed for scheduled run at 2026-05-10 10:17:00"))
        << sink.joined();
    EXPECT_TRUE(sink.contains("Completed processing 1 missed scheduled run(s)"));
    EXPECT_FALSE(store.log_processed(id));
}

TEST_F(Scheduler, MissedRunTheSchedulerTookFirstIsNotAnnounced) {
    // Started at 09:02 with 09:00 unprocessed: the scheduler's first pass takes the slot and
    // holds it while its request is slow; the catch-up found it missed, waits, then sees it done.
    make(at(10, 9, 2, 0));
    clock->hold_from(at(10, 9, 2, 1));
    store.add_log("x", "2026-05-10 08:30:00");
    for (const char* slot : {"2026-05-10 00:00:00", "2026-05-10 03:00:00", "2026-05-10 06:00:00"}) {
        store.db().get_or_create_scheduled_run(slot);
        store.db().mark_scheduled_run_completed(slot, 0);
    }
    auto slow = FakeChatServer::completion(ONE_TASK);
    slow.delay = 300ms;
    server.script({slow});
    ai->start_scheduler();
    // The catch-up may start only once the scheduler's request has arrived. Started earlier, it
    // could take the slot itself and announce the run.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    // The slot was missed when the catch-up looked, but it is marked by the time the catch-up gets
    // its turn. It therefore counts nothing and does not send the row again.
    EXPECT_EQ(ai->check_and_process_missed_runs(), 0) << sink.joined();
    ai->stop_scheduler();
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(sink.contains("Found 1 missed scheduled run(s)")) << sink.joined();
    EXPECT_FALSE(sink.any_starts_with("Processing missed run scheduled for")) << sink.joined();
    EXPECT_EQ(store.run_processed("2026-05-10 09:00:00"), 1);
}

// The limit is tested on both sides: 09:05:59 still runs the 09:00 slot and 09:06:00 does not.
// Each case has its own store, sink and clock, so a slot marked in the first cannot hide the
// result of the second.
TEST_F(Scheduler, LoopTakesASlotUpToFiveMinutesLateNotSix) {
    struct Case {
        LocalTime wake;
        bool runs;
    };
    server.script({FakeChatServer::completion(ONE_TASK)});
    for (Case c : {Case{at(10, 9, 5, 59), true}, Case{at(10, 9, 6, 0), false}}) {
        TempStore fresh;
        LineCollector lines;
        auto fake = std::make_shared<FakeSchedulerClock>(at(10, 8, 59, 0));
        // Less than five minutes before a slot the loop waits in steps of ten seconds, so from
        // 08:59:00 it lands exactly on 08:59:50, where the jump begins.
        fake->jump(at(10, 8, 59, 50), c.wake);  // the computer slept through the slot
        // Holding one microsecond after the wake time lets the pass at the wake time itself run in
        // full. The thread is caught in a later wait, when its decision about the slot has been
        // made.
        fake->hold_from(c.wake + 1us);
        AIProcessorOptions o;
        o.api_key = "sk-window";
        o.clock = fake;
        const std::string base_url = server.base_url();
        o.client_factory = [base_url](const std::string& key) {
            openai::OpenAIClientOptions options;
            options.api_key = key;
            options.base_url = base_url;
            return std::make_unique<openai::OpenAIClient>(options);
        };
        const auto id = fresh.add_log("x", "2026-05-10 08:30:00");
        // The server is shared by both cases, so each one compares against the count at its own
        // start.
        const std::size_t before = server.request_count();
        {
            AIProcessor loop(fresh.db(), std::ref(lines), o);
            loop.start_scheduler();
            ASSERT_TRUE(fake->wait_until_held(10s));
            loop.stop_scheduler();
        }
        const std::string woke = tt::format_datetime(c.wake);
        EXPECT_EQ(lines.any_starts_with("Current time matches scheduled time: 2026-05-10 09:00:00"),
                  c.runs)
            << woke << "\n"
            << lines.joined();
        EXPECT_EQ(server.request_count() - before, c.runs ? 1u : 0u) << woke;
        EXPECT_EQ(fresh.log_processed(id), c.runs) << woke;
    }
}

TEST_F(Scheduler, ScheduleReport) {
    make(at(10, 10, 17, 30));
    ai->log_schedule_info();
    const std::string sep(60, '=');
    EXPECT_EQ(sink.lines(),
              (std::vector<std::string>{
                  sep, "AI Processing Schedule", sep, "Current time: 2026-05-10 10:17:30", "",
                  "Scheduled run times (daily):", "  1. 12:00 AM", "  2. 03:00 AM", "  3. 06:00 AM",
                  "  4. 09:00 AM", "  5. 12:00 PM", "  6. 03:00 PM", "  7. 06:00 PM",
                  "  8. 09:00 PM", "", "Next scheduled run: 12:00 PM on May 10, 2026",
                  "Time until next run: 1 hour(s) and 42 minute(s)", sep}));
    const ScheduleInfo info = ai->get_schedule_info();
    EXPECT_EQ(info.next_run_time, "2026-05-10 12:00:00");
    // From 10:17:30 to 12:00 there are 102.5 minutes. The structure keeps the half minute, while
    // the text above drops it and says 1 hour(s) and 42 minute(s).
    EXPECT_NEAR(info.minutes_until_next, 102.5, 1e-9);
    EXPECT_NEAR(info.hours_until_next, 102.5 / 60, 1e-9);

    sink.clear();
    clock->set(at(10, 11, 58, 0));
    ai->log_schedule_info();
    // The last line is the closing separator, so the time stands one before it. Under an hour the
    // text leaves out the hours.
    EXPECT_EQ(sink.lines().at(sink.lines().size() - 2), "Time until next run: 2 minute(s)");
}

// Replays the recorded waits against the rule for their length. From 04:58:30 there are 3690
// seconds to the slot: two waits of 60 s leave 3570, then 110 waits of 30 s leave 270, and 27
// waits of 10 s end at 06:00:00.
TEST_F(Scheduler, WaitStepsShrinkTowardsTheSlotAndItRunsOnTime) {
    make(at(10, 4, 58, 30));
    // The hold begins one second after the slot, so the 06:00 run is not held up and the thread
    // stops in a wait for 09:00.
    clock->hold_from(at(10, 6, 0, 1));
    const auto id = store.add_log("x", "2026-05-10 05:00:00");
    ai->start_scheduler();
    ASSERT_TRUE(clock->wait_until_held(10s));

    LocalTime t = at(10, 4, 58, 30);
    const LocalTime slot = at(10, 6);
    const auto waits = clock->waits();
    ASSERT_FALSE(waits.empty());
    std::size_t i = 0;
    // Only waits up to the slot are checked. Those after it belong to the way to 09:00 and would
    // start again at 60 s.
    for (; i < waits.size() && t < slot; ++i) {
        const double remaining = std::chrono::duration<double>(slot - t).count();
        const double expected = remaining >= 3600 ? 60 : remaining >= 300 ? 30 : 10;
        EXPECT_EQ(waits[i], std::chrono::microseconds(static_cast<long long>(expected * 1e6)))
            << "wait " << i << " at " << tt::format_datetime(t);
        t += waits[i];
    }
    EXPECT_EQ(t, slot);  // the wait ends at the slot itself
    EXPECT_EQ(waits[0], 60s);
    EXPECT_EQ(waits[i - 1], 10s);

    expect_in_order({"AI processing scheduler started",
                     "Next AI processing scheduled for 2026-05-10 06:00:00 (in 1.0 hours)",
                     "Starting scheduled AI processing at 2026-05-10 06:00:00 - processing ALL "
                     "unprocessed logs...",
                     "Successfully processed 1 interval(s) for scheduled run at 2026-05-10 "
                     "06:00:00",
                     "Next AI processing scheduled for 2026-05-10 09:00:00 (in 3.0 hours)"});
    EXPECT_TRUE(store.log_processed(id));
    EXPECT_EQ(store.run_processed("2026-05-10 06:00:00"), 1);
    EXPECT_EQ(store.run_processed("2026-05-10 09:00:00"), 0);  // made ahead of time
    EXPECT_EQ(server.request_count(), 1u);
    ai->stop_scheduler();
    EXPECT_FALSE(ai->scheduler_running());
}

// A step longer than the time left would overshoot the slot, so it is cut: 5 s at 05:59:55 and 250
// ms at 05:59:59.75. With 90 s left the full step of 10 s still fits.
TEST_F(Scheduler, FirstWaitIsCutToTheTimeLeft) {
    const std::pair<LocalTime, std::chrono::microseconds> cases[] = {
        {at(10, 5, 59, 55), 5s}, {at(10, 5, 58, 30), 10s},           {at(10, 5, 30, 0), 30s},
        {at(10, 3, 0, 0), 60s},  {at(10, 5, 59, 59, 750000), 250ms},
    };
    for (const auto& [start, first_wait] : cases) {
        make(start);
        clock->hold_from(start + 1us);
        ai->start_scheduler();
        ASSERT_TRUE(clock->wait_until_held(10s));
        ai->stop_scheduler();
        ASSERT_FALSE(clock->waits().empty());
        EXPECT_EQ(clock->waits()[0], first_wait) << tt::format_datetime(start);
        const double remaining = std::chrono::duration<double>(at(10, 6) - start).count();
        const std::string phrase =
            remaining < 3600
                ? "(in " + std::to_string(static_cast<int>(remaining / 60)) + " minutes)"
                : "(in 3.0 hours)";
        EXPECT_TRUE(sink.contains("Next AI processing scheduled for 2026-05-10 06:00:00 " + phrase))
            << sink.joined();
        // Two of the cases expect the same phrase with 0 minutes, so the lines of one round must
        // not be left to satisfy the next.
        sink.clear();
    }
}

TEST_F(Scheduler, WakingAtThreeMinutesPastRunsTheSlot) {
    make(at(10, 8, 59, 0));
    const auto id = store.add_log("x", "2026-05-10 08:30:00");
    clock->jump(at(10, 8, 59, 50), at(10, 9, 3, 0));  // the computer slept
    clock->hold_from(at(10, 9, 3, 1));
    ai->start_scheduler();
    ASSERT_TRUE(clock->wait_until_held(10s));
    ai->stop_scheduler();
    // A slot found after waking takes another path than one reached by waiting. It first reports
    // the match, and its starting line does not name the time, unlike the line of the on-time run.
    expect_in_order({"Current time matches scheduled time: 2026-05-10 09:00:00",
                     "Starting scheduled AI processing - processing ALL unprocessed logs...",
                     "Successfully processed 1 interval(s) for scheduled run at 2026-05-10 "
                     "09:00:00",
                     "AI processing scheduler stopped"});
    EXPECT_TRUE(store.log_processed(id));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Scheduler, WakingAtSevenMinutesPastLeavesTheSlotForTheNextStart) {
    make(at(10, 8, 59, 0));
    const auto id = store.add_log("x", "2026-05-10 08:30:00");
    clock->jump(at(10, 8, 59, 50), at(10, 9, 7, 0));
    clock->hold_from(at(10, 9, 7, 1));
    ai->start_scheduler();
    ASSERT_TRUE(clock->wait_until_held(10s));
    ai->stop_scheduler();
    EXPECT_FALSE(sink.any_starts_with("Current time matches scheduled time"));
    // The value is 0 and not empty, because the loop makes the run row while it is still waiting
    // for the slot. This unmarked row is what the next catch-up can find.
    EXPECT_EQ(store.run_processed("2026-05-10 09:00:00"), 0);
    EXPECT_FALSE(store.log_processed(id));
    EXPECT_EQ(server.request_count(), 0u);

    // The next start's catch-up runs it.
    make(at(10, 9, 30));
    EXPECT_EQ(ai->check_and_process_missed_runs(), 1);
    EXPECT_EQ(store.run_processed("2026-05-10 09:00:00"), 1);
    EXPECT_TRUE(store.log_processed(id));
}

TEST_F(Scheduler, StartTwiceAndStopTwice) {
    make(at(10, 1, 0));
    // The hold begins at the start time itself, so the thread already stops in its first wait and
    // is surely running when it is asked about.
    clock->hold_from(at(10, 1, 0));
    ai->start_scheduler();
    ai->start_scheduler();
    ASSERT_TRUE(clock->wait_until_held(10s));
    ai->stop_scheduler();
    ai->stop_scheduler();
    // The second start reports that the scheduler is running and the second stop says nothing, so
    // the started and stopped lines each appear once.
    const auto lines = sink.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AI processing scheduler started"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Scheduler already running"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AI processing scheduler stopped"), 1);
    EXPECT_FALSE(ai->scheduler_running());
}

// Which thread gets to the slot first is left to chance, hence several rounds. Whoever wins, the
// outcome must be one request, one task and a run marked with both rows.
TEST_F(Scheduler, CatchUpAndSchedulerRacingForOneSlotSendItOnce) {
    for (int round = 0; round < 3; ++round) {
        TempStore fresh;
        LineCollector lines;
        auto fake = std::make_shared<FakeSchedulerClock>(at(10, 9, 2, 0));
        fake->hold_from(at(10, 9, 2, 0));
        AIProcessorOptions o;
        o.api_key = "sk-race";
        o.clock = fake;
        const std::string base_url = server.base_url();
        o.client_factory = [base_url](const std::string& key) {
            openai::OpenAIClientOptions c;
            c.api_key = key;
            c.base_url = base_url;
            return std::make_unique<openai::OpenAIClient>(c);
        };
        const auto a = fresh.add_log("first", "2026-05-10 07:00:00");
        const auto b = fresh.add_log("second", "2026-05-10 08:00:00");
        auto slow = FakeChatServer::completion(ONE_TASK);
        slow.delay = 200ms;  // keeps the first request in flight while the other thread arrives
        server.script({slow});
        const std::size_t before = server.request_count();
        {
            AIProcessor racer(fresh.db(), std::ref(lines), o);
            // On a thread of its own, as the main window runs it.
            std::thread catch_up([&racer] { racer.check_and_process_missed_runs(); });
            racer.start_scheduler();
            catch_up.join();
            // Joining the catch-up says nothing about the scheduler thread. Waiting for the hold
            // makes sure that its first pass over the slot is over before it is stopped and the
            // requests are counted.
            ASSERT_TRUE(fake->wait_until_held(10s));
            racer.stop_scheduler();
        }
        EXPECT_EQ(server.request_count() - before, 1u) << lines.joined();
        EXPECT_EQ(fresh.run_processed("2026-05-10 09:00:00"), 1);
        EXPECT_EQ(fresh.run_logs("2026-05-10 09:00:00"), 2);
        EXPECT_TRUE(fresh.log_processed(a));
        EXPECT_TRUE(fresh.log_processed(b));
        EXPECT_EQ(fresh.count("tasks"), 1);
    }
}

TEST_F(Scheduler, QuittingDuringARequestEndsAtOnceAndLeavesTheSlotForLater) {
    make(at(10, 9, 1, 0));
    clock->hold_from(at(10, 9, 1, 1));
    const auto id = store.add_log("x", "2026-05-10 08:30:00");
    FakeChatServer::Reply hang;
    hang.hang = true;
    server.script({hang});
    ai->start_scheduler();
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    auto stopping = std::async(std::launch::async, [&] { ai->stop_scheduler(); });
    // The client made by make() gives up only after 20 s, so finishing within 5 s shows that
    // stopping cancelled the request instead of waiting for its time-out.
    ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(ai->scheduler_running());
    // A cancelled request differs from a failed one: a bad answer marks the run, but quitting
    // leaves the run unmarked with no rows recorded, so the whole slot can be done later.
    EXPECT_FALSE(store.log_processed(id));
    EXPECT_EQ(store.run_processed("2026-05-10 09:00:00"), 0);  // a missed run for the next start
    EXPECT_EQ(store.run_logs("2026-05-10 09:00:00"), 0);
    EXPECT_TRUE(sink.contains("AI processing scheduler stopped"));
    EXPECT_TRUE(sink.contains(
        "Error processing log group: the request to the language-model service was cancelled"))
        << sink.joined();
}

// Another program holds the database locked: the catch-up and the scheduler thread both wait for
// it, for as long as the store's busy time-out (an hour here). Quitting ends both at once.
TEST_F(Scheduler, QuittingWhileAnotherProgramHoldsTheDatabaseEndsAtOnce) {
    // With a time-out this long, waiting for the lock to run out cannot finish the test within its
    // limits of ten seconds. Only a stop that breaks off the waiting can.
    TempStore locked_store(std::chrono::hours(1));
    const auto id = locked_store.add_log("x", "2026-05-10 08:30:00");
    // In the five minutes after a slot, so the scheduler's first step asks the store too.
    clock = std::make_shared<FakeSchedulerClock>(at(10, 9, 1, 0));
    AIProcessorOptions o;
    o.api_key = "sk-locked";
    o.clock = clock;
    const std::string base_url = server.base_url();
    o.client_factory = [base_url](const std::string& key) {
        openai::OpenAIClientOptions c;
        c.api_key = key;
        c.base_url = base_url;
        return std::make_unique<openai::OpenAIClient>(c);
    };
    AIProcessor processor(locked_store.db(), std::ref(sink), o);

    // Declared before the lock: a failing test frees the file before it waits for them.
    std::future<int> catch_up;
    std::future<void> stopping;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(locked_store.db().db_path().c_str(), &other), SQLITE_OK);
    // Closes the second connection on every way out, also after a failed assertion, and closing it
    // gives up the lock. Being declared after the futures it is destroyed before them; their
    // destructors wait for tasks that may themselves be waiting for this lock.
    struct Close {
        sqlite3*& db;
        ~Close() { sqlite3_close(db); }
    } close_other{other};
    // EXCLUSIVE takes the lock at once, while a plain BEGIN would take none until the first
    // statement that needs it.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    catch_up =
        std::async(std::launch::async, [&] { return processor.check_and_process_missed_runs(); });
    processor.start_scheduler();
    // This line is written before the catch-up gets an answer from the store, so seeing it means
    // that the catch-up is under way. The short wait below then shows that it is stuck on the
    // lock.
    ASSERT_TRUE(sink.wait_for("Checking for missed scheduled AI processing runs...", 10s));
    EXPECT_NE(catch_up.wait_for(300ms), std::future_status::ready) << "not waiting for the file";

    stopping = std::async(std::launch::async, [&] { processor.stop_scheduler(); });
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << sink.joined();
    ASSERT_EQ(catch_up.wait_for(10s), std::future_status::ready) << sink.joined();
    // Being interrupted counts as no runs done. An exception thrown by the catch-up would come out
    // of get() here.
    EXPECT_EQ(catch_up.get(), 0);
    EXPECT_FALSE(processor.scheduler_running());
    EXPECT_EQ(server.request_count(), 0u);

    // Nothing was done: the rows and the slot wait for the next start.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    // These queries need the lock to be gone. Before the rollback they would wait on the same
    // hour-long time-out.
    EXPECT_FALSE(locked_store.log_processed(id));
    // Accepts both a missing run row and an unmarked one; only a marked run would be wrong here.
    EXPECT_NE(locked_store.run_processed("2026-05-10 09:00:00"), 1);
}

// A chat client that takes no notice of cancel(): it answers only when the test lets it.
class StuckClient : public ai::ChatClient {
  public:
    explicit StuckClient(std::shared_future<void> release) : release_(std::move(release)) {}
    std::optional<std::string> create_chat_completion(const ai::ChatRequest&) override {
        // Tells the test that the request is in flight. A promise can be set only once, so a
        // second request before the test renews it would throw.
        entered.set_value();
        release_.wait();
        return "[]";
    }
    void cancel() override {}
    void reset() override {}
    // Static because the client is made inside the factory and the test has no pointer to it. The
    // state is therefore shared by all instances and must be renewed before use.
    static inline std::promise<void> entered;

  private:
    std::shared_future<void> release_;
};

TEST_F(Scheduler, StoppingWaitsForTheSchedulerThreadOnlySoLong) {
    const auto id = store.add_log("x", "2026-05-10 08:30:00");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // A promise hands out its future only once, so a new one is put in place before get_future()
    // and before a client can set it.
    StuckClient::entered = {};
    auto entered = StuckClient::entered.get_future();
    auto fake = std::make_shared<FakeSchedulerClock>(at(10, 9, 1, 0));
    AIProcessorOptions o;
    o.api_key = "sk-stuck";
    o.clock = fake;
    o.client_factory = [released](const std::string&) {
        return std::make_unique<StuckClient>(released);
    };
    {
        AIProcessor processor(store.db(), std::ref(sink), o);
        processor.start_scheduler();
        ASSERT_EQ(entered.wait_for(10s), std::future_status::ready) << sink.joined();
        auto stopping = std::async(std::launch::async, [&] { processor.stop_scheduler(); });
        const bool stopped = stopping.wait_for(10s) == std::future_status::ready;
        // Released before the result is asserted. If the assertion failed first, leaving the block
        // would run the destructor, which would join a thread that is still waiting for this
        // promise.
        release.set_value();  // the destructor joins the thread
        ASSERT_TRUE(stopped) << sink.joined();
        EXPECT_FALSE(processor.scheduler_running());
    }
    // The late answer of a run cut short by quitting marks nothing.
    EXPECT_FALSE(store.log_processed(id));
}

// The window toolkit puts the C library into the user's locale; the texts keep their point.
TEST_F(Scheduler, ScheduleTextsAreTheSameUnderLocalesWithADecimalComma) {
    // With a decimal comma in force, number formatting from the C library would write 2,5 hours.
    // From 00:30 to 03:00 the text must stay 2.5, and the month must stay May.
    for (const char* name : test::NON_C_LOCALES) {
        test::ScopedLocale locale(name);
        ASSERT_TRUE(locale.ok()) << name << " is not installed: run scripts/install-deps";
        make(at(10, 0, 30));
        clock->hold_from(at(10, 0, 30, 1));
        ai->start_scheduler();
        ASSERT_TRUE(clock->wait_until_held(10s));
        ai->stop_scheduler();
        EXPECT_TRUE(
            sink.contains("Next AI processing scheduled for 2026-05-10 03:00:00 (in 2.5 hours)"))
            << name << "\n"
            << sink.joined();
        ai->log_schedule_info();
        EXPECT_TRUE(sink.contains("Next scheduled run: 03:00 AM on May 10, 2026")) << name << "\n"
                                                                                   << sink.joined();
        sink.clear();
    }
}

// An exception in one pass must not end the scheduler thread. It is reported, the loop pauses and
// then begins a new pass, which is why the line about the next run appears a second time.
TEST_F(Scheduler, LoopFailureIsReportedThenItPausesAndGoesOn) {
    make(at(10, 1, 0));
    clock->fail_next_wait();
    clock->hold_from(at(10, 1, 5));
    ai->start_scheduler();
    ASSERT_TRUE(clock->wait_until_held(10s));
    ai->stop_scheduler();
    expect_in_order({"Next AI processing scheduled for 2026-05-10 03:00:00 (in 2.0 hours)",
                     "Error in scheduler loop: clock failure",
                     "Trace: scheduler loop: std::runtime_error: clock failure",
                     "Next AI processing scheduled for 2026-05-10 03:00:00 (in 2.0 hours)"});
    // The wait that threw is not among the recorded ones, so the list begins with the pause. The
    // next entry is the usual step of 60 s, since about two hours remain until 03:00.
    ASSERT_GE(clock->waits().size(), 2u);
    EXPECT_EQ(clock->waits()[0], 30s);  // the pause after the failure
    EXPECT_EQ(clock->waits()[1], 60s);
}

}  // namespace
}  // namespace zuxa
