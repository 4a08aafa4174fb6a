// The running program's end of the single-instance channel (a real QLocalServer in a folder of
// the test's own) against the real client of `zuxa toggle|show|hide|quit`.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QLockFile>
#include <QTest>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_channel.h"
#include "shell/file_logger.h"
#include "shell/utf8_path.h"
#include "support/temp_dir.h"

namespace zuxa::test {
namespace {

using Outcome = platform::LocalChannelAnswer::Outcome;

// Each test starts with a first instance that has acquired the folder but has no request handler
// yet. Members are destroyed in reverse order, so first_ goes before the logger, the folder and
// the Qt application it was set up with.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // In the test's folder unless ZUXA_LOG_DIR names another.
        LogLocation location;
        location.source_dir = dir_.path();
        // The process id keeps test processes apart when they log into one shared folder.
        logger_ = initialize_logging("single_instance_test_" + std::to_string(::getpid()) + ".txt",
                                     location, false);
        first_ = std::make_unique<SingleInstance>(dir_string());
        ASSERT_TRUE(first_->acquire());
    }

    QString dir_string() const { return QString::fromStdString(path_to_utf8(dir_.path())); }
    std::string address() const { return instance_channel_address(dir_.path()); }

    // The client's request on a thread of its own while this one serves the channel.
    platform::LocalChannelAnswer ask(const std::string& line) {
        // Written by the client thread and read here only after the join, so it needs no lock;
        // done is set last.
        platform::LocalChannelAnswer answer;
        std::atomic<bool> done{false};
        std::thread client([&] {
            // The client's ten seconds are shorter than the fifteen waited below, so it gives up
            // first and can still be joined.
            answer = platform::ask_local_server(address(), line, std::chrono::seconds(10), false);
            done = true;
        });
        // Waiting this way runs the event loop in which the server reads and answers. A plain join
        // would block it, and the client would time out. EXPECT and not ASSERT: returning early
        // would destroy a joinable std::thread, which ends the process.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 15000));
        client.join();
        return answer;
    }

    std::string log_text() const {
        std::ifstream in(logger_->log_file_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // QCoreApplication keeps referring to argc and argv, so these three stand before app_ and
    // outlive it. The name takes 20 characters and a NUL of the 24.
    int argc_ = 1;
    char name_[24] = "single_instance_test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    TempDir dir_;
    std::shared_ptr<FileLogger> logger_;
    std::unique_ptr<SingleInstance> first_;
    std::vector<InstanceRequest> handled_;
};

TEST_F(SingleInstanceTest, EachRequestIsCarriedOutAndAnswered) {
    first_->set_request_handler([this](InstanceRequest request) { handled_.push_back(request); });
    const std::pair<const char*, InstanceRequest> cases[] = {
        {"toggle", InstanceRequest::toggle},
        {"show", InstanceRequest::show},
        {"hide", InstanceRequest::hide},
        {"quit", InstanceRequest::quit},
    };
    for (const auto& [word, request] : cases) {
        // Emptied for each word, so the check below means exactly one call, with the right
        // request.
        handled_.clear();
        const auto answer = ask(word);
        EXPECT_EQ(answer.outcome, Outcome::answered) << word << ": " << answer.problem;
        EXPECT_EQ(answer.reply, "ok") << word;
        EXPECT_EQ(handled_, std::vector<InstanceRequest>{request}) << word;
    }
}

TEST_F(SingleInstanceTest, AnythingElseIsIgnoredLoggedAndAnsweredUnknown) {
    first_->set_request_handler([this](InstanceRequest request) { handled_.push_back(request); });
    // A request must match a known word exactly: other case, added text, trailing spaces (6 + 60 =
    // 66 bytes) and an empty line all fail, and length alone does not cost the sender its answer.
    for (const std::string& line :
         {std::string("Toggle"), std::string("show now"), std::string(""), std::string("quit;"),
          std::string("$(reboot)"), std::string(63, 'q'), "toggle" + std::string(60, ' '),
          std::string(4096, 't')}) {
        const auto answer = ask(line);
        EXPECT_EQ(answer.outcome, Outcome::answered) << line << ": " << answer.problem;
        EXPECT_EQ(answer.reply, "unknown") << line;
    }
    EXPECT_TRUE(handled_.empty());
    EXPECT_NE(log_text().find("Ignored an unknown request on the single-instance channel"),
              std::string::npos)
        << log_text();
    // Logged by its size only: what came in is never copied into the log.
    EXPECT_EQ(log_text().find("$(reboot)"), std::string::npos);
}

TEST_F(SingleInstanceTest, ALineThatNeverEndsIsCutOffUndone) {
    first_->set_request_handler([this](InstanceRequest request) { handled_.push_back(request); });
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(address()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // No line feed follows, so this never becomes a request. The same 4096 bytes sent through
    // ask() in the test above are answered "unknown".
    socket.write(QByteArray(4096, 't'));
    socket.flush();
    // This side never disconnects, so reaching this state means that the server closed the
    // connection.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 10000));
    EXPECT_TRUE(socket.readAll().isEmpty());
    EXPECT_TRUE(handled_.empty());
    // And the channel still serves the next one.
    EXPECT_EQ(ask("show").reply, "ok");
    EXPECT_EQ(handled_, std::vector<InstanceRequest>{InstanceRequest::show});
}

TEST_F(SingleInstanceTest, BeforeTheWindowExistsRequestsAreAnsweredStartingAndNotCarriedOut) {
    // No handler has been set in this test, and that is what makes the answer "starting" instead
    // of "ok".
    const auto answer = ask("toggle");
    EXPECT_EQ(answer.outcome, Outcome::answered) << answer.problem;
    EXPECT_EQ(answer.reply, "starting");
}

TEST_F(SingleInstanceTest, RequestsInPiecesAndSeveralInOneConnectionAreAnsweredInOrder) {
    first_->set_request_handler([this](InstanceRequest request) { handled_.push_back(request); });
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(address()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    QByteArray replies;
    // Joined, the pieces read "toggle\nshow\nhide\n". "gle\nsh" ends one request and begins the
    // next, so the server has to keep the rest until its line feed arrives.
    for (const char* piece : {"tog", "gle\nsh", "ow\nhi", "de\n"}) {
        socket.write(piece);
        // Each piece read on its own where the server gets to it before the next.
        socket.waitForBytesWritten(1000);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Replies can arrive in parts too, so they are collected until three line feeds mean
            // three answers.
            replies += socket.readAll();
            return replies.count('\n') == 3;
        },
        10000))
        << replies.toStdString();
    EXPECT_EQ(replies, QByteArray("ok\nok\nok\n"));
    EXPECT_EQ(handled_,
              (std::vector<InstanceRequest>{InstanceRequest::toggle, InstanceRequest::show,
                                            InstanceRequest::hide}));
}

// What a second start of an earlier version sends: the line, then gone without reading.
TEST_F(SingleInstanceTest, AShowThatDoesNotWaitForItsAnswerStillShows) {
    first_->set_request_handler([this](InstanceRequest request) { handled_.push_back(request); });
    {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(address()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("show\n");
        ASSERT_TRUE(socket.waitForBytesWritten(1000));
        socket.disconnectFromServer();
    }
    // The request is handled only while the event loop runs here, which may be after the client
    // has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !handled_.empty(); }, 10000));
    EXPECT_EQ(handled_, std::vector<InstanceRequest>{InstanceRequest::show});
}

// `zuxa quit` waits for the channel to close; by then the lock is free for the next start.
TEST_F(SingleInstanceTest, AfterAQuitTheChannelClosesOnlyOnceTheLockIsFree) {
    first_->set_request_handler([this](InstanceRequest request) { handled_.push_back(request); });
    bool lock_free_at_close = false;
    const std::string lock = path_to_utf8(instance_lock_file(dir_.path()));
    std::atomic<bool> done{false};
    platform::LocalChannelAnswer answer;
    std::thread client([&] {
        // With true the client returns only after the channel has closed, so the lock attempt
        // right after it shows the state at that moment.
        answer = platform::ask_local_server(address(), "quit", std::chrono::seconds(10), true);
        QLockFile next(QString::fromStdString(lock));
        // A timeout of zero tries once without waiting, so a lock freed only later would count as
        // still held.
        lock_free_at_close = next.tryLock(0);
        done = true;
    });
    // The instance must stay until the request has been handled; ending it sooner could drop the
    // quit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handled_.empty(); }, 10000));
    // The program's end, as start-up goes through it after the quit.
    first_.reset();
    // The event loop keeps running here until the client has seen the close and tried the lock;
    // its results are read after the join.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 15000));
    client.join();
    EXPECT_EQ(answer.outcome, Outcome::answered) << answer.problem;
    EXPECT_EQ(answer.reply, "ok");
    EXPECT_TRUE(answer.closed);
    EXPECT_TRUE(lock_free_at_close);
}

TEST_F(SingleInstanceTest, ASecondStartIsRefusedAndItsShowReachesTheFirst) {
    first_->set_request_handler([this](InstanceRequest request) { handled_.push_back(request); });
    std::atomic<bool> done{false};
    // Both start at the value that fails the checks below, so a step that was not reached cannot
    // pass.
    bool acquired = true, delivered = false;
    std::thread second_start([&] {
        // The second start has its own thread because its request needs an answer from the first,
        // whose channel is served by the event loop of this one.
        SingleInstance second(dir_string());
        acquired = second.acquire();
        if (!acquired) delivered = second.ask_running_instance_to_show();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 15000));
    second_start.join();
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(delivered);
    // Exactly one show: the refused start must not send it twice.
    EXPECT_EQ(handled_, std::vector<InstanceRequest>{InstanceRequest::show});
}

}  // namespace
}  // namespace zuxa::test
