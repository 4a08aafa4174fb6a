#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <thread>
#include <vector>

#include "app/message_sink.h"
#include "app/single_instance.h"

namespace zuxa {
namespace {

TEST(MessageSink, BuffersUntilAttachedThenReplaysInOrderAndDeliversDirectly) {
    MessageSink sink;
    sink("first");
    sink("second");
    EXPECT_EQ(sink.buffered(), 2u);
    std::vector<std::string> shown{"window's own line"};
    sink.attach([&](const std::string& line) { shown.push_back(line); }, nullptr);
    EXPECT_EQ(sink.buffered(), 0u);
    sink("third");
    EXPECT_EQ(shown, (std::vector<std::string>{"window's own line", "first", "second", "third"}));
}

// A worker reports while the buffer is being replayed (here: from inside the replay of the
// first line, so the moment is certain): its line is shown after the replayed ones, and before
// anything sent after the attach.
TEST(MessageSink, ALineSentDuringTheReplayIsShownInItsPlace) {
    MessageSink sink;
    sink("first");
    sink("second");
    std::vector<std::string> shown;
    bool worker_started = false;
    sink.attach(
        [&](const std::string& line) {
            shown.push_back(line);
            if (worker_started) return;
            worker_started = true;
            std::thread([&] { sink("from a worker during the replay"); }).join();
        },
        nullptr);
    sink("after the attach");
    EXPECT_EQ(shown, (std::vector<std::string>{"first", "second", "from a worker during the replay",
                                               "after the attach"}));
    EXPECT_EQ(sink.buffered(), 0u);
}

// Window-only lines (what was said off the record) keep their place among the others, before
// and after the attach, and never reach the logging target.
TEST(MessageSink, WindowOnlyLinesGoToTheWindowAloneInTheirPlace) {
    MessageSink sink;
    sink("first");
    sink.show_unlogged("said off the record");
    sink("second");
    std::vector<std::string> logged, shown;
    sink.attach(
        [&](const std::string& line) {
            logged.push_back(line);
            shown.push_back(line);
        },
        [&](const std::string& line) { shown.push_back(line); });
    sink.show_unlogged("said off the record again");
    EXPECT_EQ(logged, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"first", "said off the record", "second",
                                               "said off the record again"}));
}

TEST(MessageSink, DeliversOnTheCallingThread) {
    MessageSink sink;
    std::thread::id seen;
    sink.attach([&](const std::string&) { seen = std::this_thread::get_id(); }, nullptr);
    std::thread::id caller;
    std::thread([&] {
        caller = std::this_thread::get_id();
        sink("from a worker");
    }).join();
    EXPECT_EQ(seen, caller);
}

TEST(SingleInstance, SecondAcquireFailsAndItsRequestReachesTheFirst) {
    int argc = 1;
    char name[] = "startup_pieces_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance first(dir.path());
    ASSERT_TRUE(first.acquire());
    int shows = 0;
    first.set_request_handler([&](InstanceRequest) { ++shows; });

    bool delivered = false;
    std::thread second_start([&] {
        SingleInstance second(dir.path());
        if (!second.acquire()) delivered = second.ask_running_instance_to_show();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, 10000));
    second_start.join();
    EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace zuxa
