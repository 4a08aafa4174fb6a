#include "speech/azure/websocket_recognizer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "fakes/fake_speech_service.h"
#include "shell/build_info.h"
#include "shell/file_logger.h"
#include "speech/azure/azure_speech_factory.h"
#include "speech/azure/pattern_audio_source.h"
#include "speech/azure/speech_message.h"
#include "support/wait_until.h"

namespace zuxa::azure {
namespace {

using namespace std::chrono_literals;
using fakes::FakeSpeechConnectionPlan;
using fakes::FakeSpeechPhrase;
using fakes::FakeSpeechScript;
using fakes::FakeSpeechService;
using speech::CancellationDetails;
using speech::CancellationErrorCode;
using speech::CancellationReason;
using speech::ContinuousRecognizer;
using speech::RecognitionResult;
using speech::SpeechConfig;
using testing::MissingMicrophone;
using testing::pattern_bytes;
using testing::PatternAudioSource;

constexpr std::int64_t SECOND = 32000;  // bytes of 16 kHz 16-bit mono
constexpr std::int64_t TICKS_PER_BYTE_NUM = 10'000'000;

std::int64_t ticks(std::int64_t bytes) {
    return bytes * TICKS_PER_BYTE_NUM / SECOND;
}

// Collects what the recogniser delivers, and the thread it was delivered on.
struct Collector {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<RecognitionResult> results;
    std::vector<CancellationDetails> cancellations;
    std::vector<std::thread::id> threads;
    // Results' texts, "retrying" and "working" (the reconnection reports), as they came.
    std::vector<std::string> events;

    void attach(ContinuousRecognizer& r) {
        r.connect_recognized([this](const RecognitionResult& result) {
            std::lock_guard lock(mutex);
            results.push_back(result);
            threads.push_back(std::this_thread::get_id());
            events.push_back(result.text);
            cv.notify_all();
        });
        r.connect_reconnecting([this](bool retrying) {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
            events.push_back(retrying ? "retrying" : "working");
            cv.notify_all();
        });
        r.connect_canceled([this](const CancellationDetails& details) {
            std::lock_guard lock(mutex);
            cancellations.push_back(details);
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        });
    }
    bool wait_results(std::size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return results.size() >= n; });
    }
    bool wait_canceled(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return !cancellations.empty(); });
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& r : results) out.push_back(r.text);
        return out;
    }
};

FakeSpeechPhrase phrase(std::string text, std::int64_t at) {
    FakeSpeechPhrase p;
    p.text = std::move(text);
    p.at_bytes = at;
    return p;
}

std::vector<FakeSpeechConnectionPlan> every(FakeSpeechConnectionPlan plan, int n = 12) {
    return std::vector<FakeSpeechConnectionPlan>(static_cast<std::size_t>(n), plan);
}

// The process-wide file log, pointed into a folder of the test's own.
class LogCapture {
  public:
    LogCapture() {
        qputenv("ZUXA_LOG_DIR", dir_.path().toUtf8());
        initialize_logging("recognizer_test_log.txt", LogLocation{});
    }
    std::string text() const {
        QFile file(QDir(dir_.path()).filePath(QStringLiteral("recognizer_test_log.txt")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().toStdString();
    }
    int count(const std::string& what) const {
        const std::string all = text();
        int n = 0;
        for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    }

  private:
    QTemporaryDir dir_;
};

// The recogniser on a script of the fake service, with what it delivers collected. The
// recogniser goes before the service, and both before the collection.
struct ScriptRun : Collector {
    explicit ScriptRun(const FakeSpeechScript& script) : fake(script) {}
    FakeSpeechService fake;
    std::unique_ptr<WebSocketRecognizer> recognizer;
    bool arrived = false;  // what run_script waited for came in time
};

// For run_script: until the recogniser cancels, whatever the results.
constexpr std::size_t CANCELED = 0;

class RecognizerTest : public ::testing::Test {
  protected:
    RecognizerOptions options() {
        RecognizerOptions o;
        o.audio_source_factory = [] { return std::make_unique<PatternAudioSource>(); };
        o.connect_timeout = 1000ms;
        o.keepalive_interval = 200ms;
        o.final_result_timeout = 2000ms;
        o.initial_backoff = 10ms;
        o.max_backoff = 40ms;
        o.max_retries = 2;
        return o;
    }
    SpeechConfig config(const FakeSpeechService& fake) {
        SpeechConfig c("test-key", "eastus");
        c.stt_host = fake.stt_host();
        return c;
    }
    void expect_no_violations(const FakeSpeechService& fake) {
        for (const auto& v : fake.violations()) ADD_FAILURE() << "protocol violation: " << v;
    }
    // Starts the recogniser against the fake service playing `script`.
    std::unique_ptr<ScriptRun> start_script(const FakeSpeechScript& script,
                                            std::optional<RecognizerOptions> o = {}) {
        auto run = std::make_unique<ScriptRun>(script);
        run->recognizer =
            std::make_unique<WebSocketRecognizer>(config(run->fake), o ? *o : options());
        run->attach(*run->recognizer);
        run->recognizer->start_continuous_recognition();
        return run;
    }
    // Starts the recogniser on `script`, waits until `n` results have come (or, with CANCELED,
    // the cancellation) and stops it.
    std::unique_ptr<ScriptRun> run_script(const FakeSpeechScript& script, std::size_t n,
                                          std::optional<RecognizerOptions> o = {},
                                          std::chrono::milliseconds limit = 10s) {
        auto run = start_script(script, std::move(o));
        run->arrived = n == CANCELED ? run->wait_canceled(limit) : run->wait_results(n, limit);
        run->recognizer->stop_continuous_recognition();
        return run;
    }
};

TEST_F(RecognizerTest, RecognizesPhrasesInOrderFollowingTheProtocol) {
    FakeSpeechScript script;
    script.expected_key = "test-key";
    script.phrases = {phrase("Hello there.", SECOND / 2), phrase("How are you?", SECOND),
                      phrase("Fine, thanks.", 3 * SECOND / 2)};
    const auto run = run_script(script, 3);
    ASSERT_TRUE(run->arrived);
    run->recognizer.reset();
    // The hypotheses before each phrase are no results.
    EXPECT_EQ(run->texts(),
              (std::vector<std::string>{"Hello there.", "How are you?", "Fine, thanks."}));
    EXPECT_EQ(run->results[1].offset, ticks(SECOND / 2));
    EXPECT_EQ(run->results[1].duration, ticks(SECOND / 2));
    EXPECT_NE(run->threads[0], std::this_thread::get_id());
    EXPECT_EQ(run->threads[0], run->threads[2]);
    expect_no_violations(run->fake);
    const auto connections = run->fake.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    EXPECT_TRUE(c.key_ok);
    EXPECT_EQ(c.path, "/speech/recognition/conversation/cognitiveservices/v1");
    EXPECT_NE(c.query.find("language=en-US"), std::string::npos);
    EXPECT_NE(c.query.find("format=simple"), std::string::npos);
    EXPECT_TRUE(is_protocol_id(c.connection_id));
    EXPECT_NE(c.speech_config_body.find("\"context\""), std::string::npos);
    EXPECT_NE(c.speech_config_body.find(R"("name":"Zuxa","version":")" BUILD_VERSION R"(")"),
              std::string::npos)
        << c.speech_config_body;
    ASSERT_EQ(c.turns.size(), 1u);
    EXPECT_TRUE(c.turns[0].end_of_audio);
    ASSERT_GE(c.turns[0].bytes, 3 * SECOND / 2);
    EXPECT_EQ(c.turns[0].audio, pattern_bytes(0, c.turns[0].bytes));
}

TEST_F(RecognizerTest, TurnEndStartsANewTurnThatReplaysTheUncoveredAudio) {
    FakeSpeechScript script;
    FakeSpeechConnectionPlan plan;
    plan.turn_end_after_bytes = SECOND;  // the service ends the turn after 1 s of audio
    script.connections = {plan};
    script.phrases = {phrase("First.", SECOND / 2), phrase("Second.", 2 * SECOND)};
    const auto run = run_script(script, 2);
    ASSERT_TRUE(run->arrived);

    EXPECT_EQ(run->texts(), (std::vector<std::string>{"First.", "Second."}));
    EXPECT_EQ(run->results[1].offset, ticks(SECOND / 2));
    expect_no_violations(run->fake);
    const auto connections = run->fake.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& turns = connections[0].turns;
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_NE(turns[0].request_id, turns[1].request_id);
    // The second turn starts where the first phrase ended, with exactly that audio.
    EXPECT_EQ(turns[1].global_start, SECOND / 2);
    EXPECT_EQ(turns[1].audio, pattern_bytes(SECOND / 2, turns[1].bytes));
}

class ReconnectTest : public RecognizerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReconnectTest, ServiceCloseReconnectsAndReplaysSoNoPhraseIsLost) {
    FakeSpeechScript script;
    FakeSpeechConnectionPlan plan;
    plan.close_code = GetParam();
    plan.drop_connection = GetParam() == 0;
    plan.close_reason = "going away";
    plan.close_after_bytes = 6 * SECOND / 5;  // mid-utterance: the second phrase is not final yet
    script.connections = {plan};
    script.phrases = {phrase("Before the drop.", SECOND),
                      phrase("Across the drop.", 8 * SECOND / 5), phrase("After it.", 2 * SECOND)};
    const auto run = run_script(script, 3);
    ASSERT_TRUE(run->arrived);

    EXPECT_EQ(run->texts(),
              (std::vector<std::string>{"Before the drop.", "Across the drop.", "After it."}));
    EXPECT_EQ(run->results[1].offset, ticks(SECOND));
    EXPECT_TRUE(run->cancellations.empty());
    expect_no_violations(run->fake);
    const auto connections = run->fake.connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].close_code_sent, GetParam());
    EXPECT_NE(connections[0].connection_id, connections[1].connection_id);
    ASSERT_FALSE(connections[1].turns.empty());
    const auto& replay = connections[1].turns[0];
    EXPECT_NE(replay.request_id, connections[0].turns[0].request_id);
    EXPECT_EQ(replay.global_start, SECOND);
    EXPECT_EQ(replay.audio, pattern_bytes(SECOND, replay.bytes));
}

// 0: the TCP connection drops without a close frame. Qt 6.4 reports 1012 and 1013 (routine
// maintenance: "service restart", "try again later") as its own 1002, so 1002 must reconnect too.
INSTANTIATE_TEST_SUITE_P(CloseCodes, ReconnectTest,
                         ::testing::Values(1000, 1001, 1002, 1006, 1011, 1012, 1013, 1014, 4001,
                                           0));

TEST_F(RecognizerTest, ADroppedConnectionIsLoggedAsLostNotAsANormalClose) {
    LogCapture log;
    FakeSpeechScript script;
    FakeSpeechConnectionPlan plan;
    plan.drop_connection = true;
    plan.close_after_bytes = SECOND / 2;
    script.connections = {plan};
    script.phrases = {phrase("After the drop.", SECOND)};
    const auto run = run_script(script, 1);
    ASSERT_TRUE(run->arrived);
    EXPECT_EQ(log.count("connection was lost"), 1) << log.text();
    EXPECT_EQ(log.count("Error code: 1000"), 0) << log.text();
}

// The public SDK lower-cases paths, skips header lines it cannot read and frames it cannot
// split; so must we, or one odd frame ends dictation.
TEST_F(RecognizerTest, OddFramesAreReadOrSkippedAndDictationGoesOn) {
    LogCapture log;
    FakeSpeechScript script;
    script.odd_frames = true;
    FakeSpeechConnectionPlan plan;
    plan.turn_end_after_bytes = SECOND;  // a header-only turn.end without its blank line
    script.connections = {plan};
    script.phrases = {phrase("First.", SECOND / 2), phrase("Second.", 2 * SECOND)};
    const auto run = run_script(script, 2);
    ASSERT_TRUE(run->arrived);
    EXPECT_EQ(run->texts(), (std::vector<std::string>{"First.", "Second."}));
    EXPECT_TRUE(run->cancellations.empty());
    EXPECT_EQ(run->fake.connection_attempts(), 1);
    const auto connections = run->fake.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].turns.size(), 2u);  // the turn.end was read
    // One warning per unreadable frame (one before each phrase).
    EXPECT_EQ(log.count("unreadable message"), 2) << log.text();
    expect_no_violations(run->fake);
}

// The phrase list, as the fake service read it from each speech.context, per turn: every turn
// must have had one under its own request id before its audio.
std::vector<std::vector<std::string>> phrase_lists_per_turn(const fakes::FakeSpeechConnection& c) {
    std::vector<std::vector<std::string>> lists;
    for (const auto& turn : c.turns) {
        std::vector<std::string> list{"<no speech.context>"};
        for (const auto& context : c.contexts) {
            if (context.request_id == turn.request_id) list = context.phrases;
        }
        lists.push_back(list);
    }
    return lists;
}

TEST_F(RecognizerTest, ThePhraseListGoesWithEveryTurnAndAnEditCountsFromTheNextTurn) {
    FakeSpeechScript script;
    FakeSpeechConnectionPlan first;
    first.turn_end_after_bytes = SECOND;  // a second turn on the first connection
    first.close_code = 1000;              // then the service ends the connection
    first.close_after_bytes = 5 * SECOND / 2;
    script.connections = {first};
    script.phrases = {phrase("One.", SECOND / 2), phrase("Two.", 2 * SECOND),
                      phrase("Three.", 3 * SECOND)};
    FakeSpeechService fake(script);
    // The list as it is at each turn start: edited after the first turn began.
    const std::vector<std::string> before{"Zuxa", "Kubernetes", "Dr. Müller \"Doc\""};
    const std::vector<std::string> after{"Zuxaville"};
    std::mutex mutex;
    int asked = 0;
    SpeechConfig c = config(fake);
    c.phrase_list = [&] {
        std::lock_guard lock(mutex);
        return ++asked == 1 ? before : after;
    };
    Collector got;
    WebSocketRecognizer recognizer(c, options());
    got.attach(recognizer);
    recognizer.start_continuous_recognition();
    ASSERT_TRUE(got.wait_results(3));
    recognizer.stop_continuous_recognition();

    EXPECT_EQ(got.texts(), (std::vector<std::string>{"One.", "Two.", "Three."}));
    expect_no_violations(fake);
    const auto connections = fake.connections();
    ASSERT_EQ(connections.size(), 2u);
    // The edit reaches the next turn of the same connection, and the next connection.
    EXPECT_EQ(phrase_lists_per_turn(connections[0]),
              (std::vector<std::vector<std::string>>{before, after}));
    ASSERT_FALSE(connections[1].turns.empty());
    EXPECT_EQ(phrase_lists_per_turn(connections[1])[0], after);
}

// Without a list nothing new goes out: no speech.context at all. A list that cannot be had
// leaves the connection without one, and dictation goes on.
TEST_F(RecognizerTest, NoPhraseListSendsNoSpeechContext) {
    const std::vector<std::function<std::vector<std::string>()>> sources = {
        nullptr,
        [] { return std::vector<std::string>{}; },
        []() -> std::vector<std::string> { throw std::runtime_error("unreadable list"); },
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        FakeSpeechScript script;
        FakeSpeechConnectionPlan plan;
        plan.turn_end_after_bytes = SECOND;
        script.connections = {plan};
        script.phrases = {phrase("One.", SECOND / 2), phrase("Two.", 2 * SECOND)};
        FakeSpeechService fake(script);
        SpeechConfig c = config(fake);
        c.phrase_list = sources[i];
        Collector got;
        WebSocketRecognizer recognizer(c, options());
        got.attach(recognizer);
        recognizer.start_continuous_recognition();
        ASSERT_TRUE(got.wait_results(2)) << i;
        recognizer.stop_continuous_recognition();
        expect_no_violations(fake);
        const auto connections = fake.connections();
        ASSERT_EQ(connections.size(), 1u) << i;
        EXPECT_EQ(connections[0].turns.size(), 2u) << i;
        EXPECT_TRUE(connections[0].contexts.empty()) << i;
    }
}

// A service or proxy that echoes the key must not get it into the log or the report.
TEST_F(RecognizerTest, TheKeyNeverReachesTheLogOrTheCancellation) {
    for (const bool in_close_reason : {true, false}) {
        LogCapture log;
        FakeSpeechScript script;
        FakeSpeechConnectionPlan plan;
        if (in_close_reason) {
            plan.close_code = 1007;
            plan.close_reason = "invalid key test-key for this region";
            plan.close_after_bytes = SECOND / 4;
        } else {
            plan.http_status = 503;
            plan.http_reason = "Unavailable for test-key";
        }
        script.connections = every(plan);
        const auto run = run_script(script, CANCELED);
        ASSERT_TRUE(run->arrived) << in_close_reason;
        const std::string& details = run->cancellations[0].error_details;
        EXPECT_EQ(details.find("test-key"), std::string::npos) << details;
        EXPECT_NE(details.find("***"), std::string::npos) << details;
        EXPECT_EQ(log.count("test-key"), 0) << log.text();
    }
}

// A gateway in front of both services may echo the language-model key as well; that key comes
// in the options.
TEST_F(RecognizerTest, TheOtherServicesKeyNeverReachesTheLogOrTheCancellation) {
    const std::string ai_key = "sk-language-model-key-42";
    for (const bool in_close_reason : {true, false}) {
        LogCapture log;
        FakeSpeechScript script;
        FakeSpeechConnectionPlan plan;
        if (in_close_reason) {
            plan.close_code = 1007;
            plan.close_reason = "refused " + ai_key + " and test-key";
            plan.close_after_bytes = SECOND / 4;
        } else {
            plan.http_status = 503;
            plan.http_reason = "refused " + ai_key + " and test-key";
        }
        script.connections = every(plan);
        FakeSpeechService fake(script);
        Collector got;
        RecognizerOptions o = options();
        o.keys_to_scrub = {ai_key};
        AzureSpeechFactory factory(o);
        const auto recognizer = factory.create_recognizer(config(fake));
        got.attach(*recognizer);
        recognizer->start_continuous_recognition();
        ASSERT_TRUE(got.wait_canceled()) << in_close_reason;
        recognizer->stop_continuous_recognition();
        const std::string& details = got.cancellations[0].error_details;
        EXPECT_NE(details.find("refused *** and ***"), std::string::npos) << details;
        EXPECT_EQ(details.find(ai_key), std::string::npos) << details;
        EXPECT_EQ(log.count(ai_key), 0) << log.text();
        EXPECT_EQ(log.count("test-key"), 0) << log.text();
    }
}

// The service closes every connection after a while (its ten-minute limit): a connection that
// lived long enough does not count as a failure, so recognition goes on indefinitely.
TEST_F(RecognizerTest, KeepsGoingAcrossAnyNumberOfConnectionLimits) {
    FakeSpeechScript script;
    FakeSpeechConnectionPlan plan;
    plan.close_code = 1000;
    plan.close_after_ms = 150;
    script.connections = every(plan, 8);
    script.phrases = {phrase("Still here.", 40 * SECOND)};
    RecognizerOptions o = options();
    o.healthy_connection_time = 100ms;  // the real service's limit is ten minutes
    // max_retries is 2, so without the health rule the fourth close would cancel.
    const auto run = run_script(script, 1, o, 20s);
    ASSERT_TRUE(run->arrived);
    EXPECT_TRUE(run->cancellations.empty());
    EXPECT_GE(run->fake.connection_attempts(), 6);
    expect_no_violations(run->fake);
}

// A message past the bound ends the connection from this side; it is tried again like any
// broken connection and, when every one breaks so, told as what it was.
TEST_F(RecognizerTest, AMessageBeyondTheBoundEndsTheConnectionAndIsToldAsSuch) {
    FakeSpeechScript script;
    script.phrases = {phrase("Longer than the bound of this run.", SECOND / 2)};
    RecognizerOptions o = options();
    o.max_message_bytes = 64;  // the service's turn.start is longer already
    const auto run = run_script(script, CANCELED, o);
    ASSERT_TRUE(run->arrived);
    ASSERT_EQ(run->cancellations.size(), 1u);
    const auto& d = run->cancellations[0];
    EXPECT_STREQ(to_string(d.error_code), to_string(CancellationErrorCode::ConnectionFailure));
    EXPECT_NE(d.error_details.find("more than 64 bytes"), std::string::npos) << d.error_details;
    EXPECT_EQ(run->fake.connection_attempts(), 3);
    EXPECT_TRUE(run->results.empty());
}

struct CancelCase {
    const char* name;
    FakeSpeechConnectionPlan plan;
    CancellationErrorCode code;
    const char* details_part;
    int attempts;  // connection attempts until the cancellation
};

FakeSpeechConnectionPlan refuse(int status) {
    FakeSpeechConnectionPlan p;
    p.http_status = status;
    return p;
}

FakeSpeechConnectionPlan close_with(int code) {
    FakeSpeechConnectionPlan p;
    p.close_code = code;
    p.close_after_bytes = SECOND / 4;
    return p;
}

FakeSpeechConnectionPlan silent() {
    FakeSpeechConnectionPlan p;
    p.silent = true;
    return p;
}

// Accepted, then nothing comes back, not even the pongs: a connection stalled on the way.
FakeSpeechConnectionPlan stalled() {
    FakeSpeechConnectionPlan p;
    p.silent = true;
    p.answer_pings = false;
    return p;
}

FakeSpeechConnectionPlan hanging() {
    FakeSpeechConnectionPlan p;
    p.hang_upgrade = true;
    return p;
}

// Silence never ends dictation: a service that sends nothing at all for a long while (no
// turn.start, no phrase; a minute of quiet audio) but answers the pings keeps the one
// connection. What finds a stalled connection is the pings (StalledConnection below).
TEST_F(RecognizerTest, SilenceNeverEndsDictation) {
    FakeSpeechScript script;
    script.connections = every(silent());
    FakeSpeechService fake(script);
    Collector got;
    WebSocketRecognizer recognizer(config(fake), options());
    got.attach(recognizer);
    recognizer.start_continuous_recognition();
    // A minute of audio (the pattern source runs about twenty times faster than real time):
    // many pings, each answered.
    ASSERT_TRUE(test::wait_until([&] { return fake.audio_bytes_received() >= 60 * SECOND; }, 30s));
    recognizer.stop_continuous_recognition();
    EXPECT_TRUE(got.cancellations.empty());
    EXPECT_EQ(fake.connection_attempts(), 1);
    expect_no_violations(fake);
}

class CancellationTest : public RecognizerTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancellationTest, EndsInTheRightCancellation) {
    const CancelCase& c = GetParam();
    FakeSpeechScript script;
    script.connections = every(c.plan);
    const auto run = run_script(script, CANCELED);
    ASSERT_TRUE(run->arrived) << c.name;

    ASSERT_EQ(run->cancellations.size(), 1u);
    const auto& d = run->cancellations[0];
    EXPECT_EQ(d.reason, CancellationReason::Error);
    EXPECT_STREQ(to_string(d.error_code), to_string(c.code));
    EXPECT_NE(d.error_details.find(c.details_part), std::string::npos) << d.error_details;
    EXPECT_EQ(run->fake.connection_attempts(), c.attempts);
    EXPECT_TRUE(run->results.empty());
}

// max_retries 2: transient failures are tried three times in a row, others once.
INSTANTIATE_TEST_SUITE_P(
    Failures, CancellationTest,
    ::testing::Values(
        CancelCase{"Refused401", refuse(401), CancellationErrorCode::AuthenticationFailure, "401",
                   1},
        CancelCase{"Refused403", refuse(403), CancellationErrorCode::Forbidden, "403", 1},
        CancelCase{"Refused429", refuse(429), CancellationErrorCode::TooManyRequests, "429", 3},
        CancelCase{"Refused503", refuse(503), CancellationErrorCode::ServiceUnavailable, "503", 3},
        CancelCase{"Closed1007", close_with(1007), CancellationErrorCode::BadRequest, "1007", 1},
        CancelCase{"Refused400", refuse(400), CancellationErrorCode::BadRequest, "400", 1},
        CancelCase{"Closed1003", close_with(1003), CancellationErrorCode::ConnectionFailure, "1003",
                   1},
        CancelCase{"Closed4000", close_with(4000), CancellationErrorCode::ConnectionFailure, "4000",
                   1},
        CancelCase{"Closed1011", close_with(1011), CancellationErrorCode::ServiceError, "1011", 3},
        CancelCase{"StalledConnection", stalled(), CancellationErrorCode::ServiceTimeout, "no pong",
                   3},
        CancelCase{"UpgradeNeverAnswered", hanging(), CancellationErrorCode::ServiceTimeout,
                   "did not answer", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused upgrade that says when to come back (Retry-After, in seconds or as a date) is tried
// again after that wait, at most max_retry_after, in place of the backoff, and the wait is told
// to the user. The waits are recorded here, not taken.
TEST_F(RecognizerTest, ARefusedUpgradeIsTriedAgainAfterTheWaitTheServiceAsks) {
    using std::chrono::milliseconds;
    char date[64];
    const std::time_t ahead = std::time(nullptr) + 30;
    std::tm tm{};
    gmtime_r(&ahead, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    struct Case {
        const char* name;
        int status;
        std::string retry_after;  // empty: none
        std::vector<milliseconds> waits;
        std::string notice;  // each wait's line, up to the number of seconds
    };
    for (const Case& c : {
             Case{"seconds",
                  429,
                  "20",
                  {20s, 20s},
                  "Speech service busy (TooManyRequests): trying again in 20 s, as it asks"},
             Case{"unavailable",
                  503,
                  "7",
                  {7s, 7s},
                  "Speech service busy (ServiceUnavailable): trying again in 7 s, as it asks"},
             Case{"over the cap",
                  429,
                  "3600",
                  {60s, 60s},
                  "Speech service busy (TooManyRequests): it asks to wait 3600 s; trying again "
                  "in 60 s"},
             Case{"date", 429, date, {}, "Speech service busy (TooManyRequests): trying again in "},
             Case{"none", 429, "", {10ms, 20ms}, ""},
         }) {
        SCOPED_TRACE(c.name);
        FakeSpeechConnectionPlan refused = refuse(c.status);
        if (!c.retry_after.empty()) refused.http_headers["Retry-After"] = c.retry_after;
        FakeSpeechScript script;
        script.connections = {refused, refused};  // the third try is let in
        script.phrases = {phrase("Through.", SECOND / 4)};
        FakeSpeechService fake(script);
        auto o = options();
        std::mutex mutex;
        std::vector<milliseconds> waits;
        o.reconnect_wait = [&](milliseconds chosen) {
            std::lock_guard lock(mutex);
            waits.push_back(chosen);
            return 1ms;
        };
        std::vector<std::string> notices;
        Collector got;
        {
            WebSocketRecognizer recognizer(config(fake), o);
            got.attach(recognizer);
            recognizer.connect_notice([&](const std::string& line) {
                std::lock_guard lock(mutex);
                notices.push_back(line);
            });
            recognizer.start_continuous_recognition();
            ASSERT_TRUE(got.wait_results(1));
            recognizer.stop_continuous_recognition();
        }
        EXPECT_EQ(got.texts(), std::vector<std::string>{"Through."});
        EXPECT_TRUE(got.cancellations.empty());
        EXPECT_EQ(fake.connection_attempts(), 3);
        std::lock_guard lock(mutex);
        if (c.waits.empty()) {  // the date: some 30 s from now
            ASSERT_EQ(waits.size(), 2u);
            EXPECT_GE(waits[0], 25s);
            EXPECT_LE(waits[0], 30s);
        } else {
            EXPECT_EQ(waits, c.waits);
        }
        if (c.notice.empty()) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 2u);
            for (const auto& line : notices) EXPECT_EQ(line.rfind(c.notice, 0), 0u) << line;
        }
    }
}

TEST_F(RecognizerTest, WrongKeyIsAnAuthenticationFailure) {
    FakeSpeechScript script;
    script.expected_key = "the-right-key";
    const auto run = start_script(script);
    ASSERT_TRUE(run->wait_canceled());
    EXPECT_EQ(run->cancellations[0].error_code, CancellationErrorCode::AuthenticationFailure);
    EXPECT_NE(run->cancellations[0].error_details.find("subscription"), std::string::npos);
    // The key never shows in what the layer reports.
    EXPECT_EQ(run->cancellations[0].error_details.find("test-key"), std::string::npos);
}

// After a cancellation (here: the service unavailable for every try) a stop and a start listen
// again.
TEST_F(RecognizerTest, StopAndStartAfterACancellationListensAgain) {
    FakeSpeechScript script;
    script.connections = every(refuse(503), 3);  // the three tries of max_retries 2
    script.phrases = {phrase("Back again.", SECOND / 4)};
    const auto run = start_script(script);
    WebSocketRecognizer& recognizer = *run->recognizer;
    ASSERT_TRUE(run->wait_canceled());
    EXPECT_EQ(run->cancellations[0].error_code, CancellationErrorCode::ServiceUnavailable);
    recognizer.start_continuous_recognition();  // still canceled: nothing happens until a stop
    recognizer.stop_continuous_recognition();
    recognizer.start_continuous_recognition();
    ASSERT_TRUE(run->wait_results(1));
    recognizer.stop_continuous_recognition();
    EXPECT_EQ(run->texts(), std::vector<std::string>{"Back again."});
    EXPECT_EQ(run->fake.connection_attempts(), 4);
    EXPECT_EQ(run->cancellations.size(), 1u);
}

TEST_F(RecognizerTest, ErrorStatusInAPhraseCancels) {
    FakeSpeechScript script;
    FakeSpeechPhrase p = phrase("", SECOND / 4);
    p.status = "TooManyRequests";
    script.phrases = {phrase("Said before.", SECOND / 8), p};
    const auto run = start_script(script);
    ASSERT_TRUE(run->wait_canceled());
    EXPECT_EQ(run->texts(), std::vector<std::string>{"Said before."});
    EXPECT_EQ(run->cancellations[0].error_code, CancellationErrorCode::TooManyRequests);
    EXPECT_EQ(run->fake.connection_attempts(), 1);
}

TEST_F(RecognizerTest, UnreachableHostIsAConnectionFailure) {
    int port = 0;
    {
        QTcpServer probe;  // a port that was free a moment ago and has no listener now
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    SpeechConfig c("test-key", "eastus");
    c.stt_host = "ws://127.0.0.1:" + std::to_string(port);
    Collector got;
    WebSocketRecognizer recognizer(c, options());
    got.attach(recognizer);
    recognizer.start_continuous_recognition();
    ASSERT_TRUE(got.wait_canceled());
    EXPECT_EQ(got.cancellations[0].error_code, CancellationErrorCode::ConnectionFailure);
    EXPECT_NE(got.cancellations[0].error_details.find("refused"), std::string::npos)
        << got.cancellations[0].error_details;
    // The waits between the attempts were reported once; it never worked again.
    EXPECT_EQ(got.events, std::vector<std::string>{"retrying"});
}

// A lost connection that must wait before it is taken up again is reported, and so is its
// working again; taking up a working connection at once (the service's limit) is routine.
TEST_F(RecognizerTest, AReconnectionThatWaitsIsReportedUntilTheConnectionWorksAgain) {
    FakeSpeechScript script;
    FakeSpeechConnectionPlan restart;
    restart.close_code = 1012;
    restart.close_after_bytes = 6 * SECOND / 5;
    FakeSpeechConnectionPlan unavailable;
    unavailable.http_status = 503;
    script.connections = {restart, unavailable, FakeSpeechConnectionPlan{}};
    script.phrases = {phrase("Before the drop.", SECOND), phrase("After it.", 2 * SECOND)};
    FakeSpeechService fake(script);
    Collector got;
    WebSocketRecognizer recognizer(config(fake), options());
    got.attach(recognizer);
    recognizer.start_continuous_recognition();
    ASSERT_TRUE(got.wait_results(2));
    recognizer.stop_continuous_recognition();
    EXPECT_EQ(fake.connection_attempts(), 3);
    EXPECT_TRUE(got.cancellations.empty());
    EXPECT_EQ(got.events,
              (std::vector<std::string>{"Before the drop.", "retrying", "working", "After it."}));
    // On the callback thread, like the results.
    for (const auto& id : got.threads) EXPECT_EQ(id, got.threads.front());
}

TEST_F(RecognizerTest, StopDeliversThePhraseInFlight) {
    FakeSpeechScript script;
    FakeSpeechPhrase last = phrase("The last words.", 0);
    last.on_end_of_audio = true;  // finished only once the audio ends
    script.phrases = {phrase("Early.", SECOND / 4), last};
    FakeSpeechService fake(script);
    Collector got;
    WebSocketRecognizer recognizer(config(fake), options());
    // A handler that takes a moment, as one that looks up the open applications does.
    recognizer.connect_recognized([&](const RecognitionResult& r) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(got.mutex);
        got.results.push_back(r);
        got.cv.notify_all();
    });
    recognizer.start_continuous_recognition();
    ASSERT_TRUE(got.wait_results(1));
    ASSERT_TRUE(test::wait_until([&] { return fake.audio_bytes_received() >= SECOND; }, 10s));
    recognizer.stop_continuous_recognition();
    // Its handler has returned before stop returned: the caller may end the period at once.
    EXPECT_EQ(got.texts(), (std::vector<std::string>{"Early.", "The last words."}));
    const auto connections = fake.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].turns.back().end_of_audio);
    EXPECT_TRUE(connections[0].turns.back().turn_end_sent);
    expect_no_violations(fake);
}

TEST_F(RecognizerTest, StartAndStopAnyNumberOfTimes) {
    FakeSpeechService fake;
    Collector got;
    WebSocketRecognizer recognizer(config(fake), options());
    got.attach(recognizer);
    recognizer.stop_continuous_recognition();  // not running: nothing happens
    for (int i = 1; i <= 4; ++i) {
        recognizer.start_continuous_recognition();
        recognizer.start_continuous_recognition();  // already running: no second connection
        ASSERT_TRUE(test::wait_until(
            [&] {
                const auto c = fake.connections();
                return static_cast<int>(c.size()) == i && !c.back().turns.empty() &&
                       c.back().turns.back().bytes > 0;
            },
            10s));
        recognizer.stop_continuous_recognition();
        recognizer.stop_continuous_recognition();
    }
    const auto connections = fake.connections();
    ASSERT_EQ(connections.size(), 4u);
    for (const auto& c : connections) {
        EXPECT_TRUE(c.turns.back().end_of_audio);
        // Every run starts its audio anew.
        EXPECT_EQ(c.turns.front().audio.substr(0, 64), pattern_bytes(0, 64));
    }
    EXPECT_TRUE(got.cancellations.empty());
    expect_no_violations(fake);
}

TEST_F(RecognizerTest, SlowHandlerHoldsUpNeitherCaptureNorTheConnection) {
    FakeSpeechScript script;
    script.phrases = {phrase("One.", SECOND / 4), phrase("Two.", SECOND / 2),
                      phrase("Three.", 3 * SECOND / 4)};
    FakeSpeechService fake(script);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Collector got;
    WebSocketRecognizer recognizer(config(fake), options());
    recognizer.connect_recognized([&](const RecognitionResult& r) {
        released.wait();  // typing that takes as long as the test wants
        std::lock_guard lock(got.mutex);
        got.results.push_back(r);
        got.cv.notify_all();
    });
    recognizer.start_continuous_recognition();
    // While the first handler is stuck, all phrases arrive and audio keeps flowing.
    ASSERT_TRUE(test::wait_until([&] { return fake.phrases_sent().size() == 3; }, 10s));
    const auto bytes_then = fake.audio_bytes_received();
    ASSERT_TRUE(test::wait_until(
        [&] { return fake.audio_bytes_received() >= bytes_then + 2 * SECOND; }, 10s));
    EXPECT_TRUE(got.texts().empty());
    release.set_value();
    ASSERT_TRUE(got.wait_results(3));
    recognizer.stop_continuous_recognition();
    EXPECT_EQ(got.texts(), (std::vector<std::string>{"One.", "Two.", "Three."}));
}

// A capture device that goes away a moment after it started, reporting it from inside its own
// state-change signal on the service thread, as Qt's audio source does; it notes whether it was
// destroyed while still inside that signal (the crash of an unplugged headset).
class VanishingMicrophone : public AudioSource {
  public:
    struct State {
        std::atomic<bool> in_signal{false};
        std::atomic<bool> destroyed_in_signal{false};
    };
    explicit VanishingMicrophone(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~VanishingMicrophone() override {
        if (state_->in_signal) state_->destroyed_in_signal = true;
    }
    void start(PcmHandler on_pcm, ErrorHandler on_error) override {
        const std::string pcm(3200, '\0');
        on_pcm(pcm.data(), pcm.size());
        auto state = state_;
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, [state, on_error] {
            state->in_signal = true;
            on_error("The microphone was lost: the audio device disappeared");
            state->in_signal = false;
        });
        timer_->start(100);
    }
    void stop() override { timer_.reset(); }

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<QTimer> timer_;
};

TEST_F(RecognizerTest, LosingTheMicrophoneCancelsAndALaterStartListensAgain) {
    FakeSpeechScript script;
    script.phrases = {phrase("Back again.", SECOND / 4)};
    auto state = std::make_shared<VanishingMicrophone::State>();
    auto vanishing = std::make_shared<std::atomic<bool>>(true);
    RecognizerOptions o = options();
    o.audio_source_factory = [state, vanishing]() -> std::unique_ptr<AudioSource> {
        if (vanishing->exchange(false)) return std::make_unique<VanishingMicrophone>(state);
        return std::make_unique<PatternAudioSource>();
    };
    const auto run = start_script(script, o);
    WebSocketRecognizer& recognizer = *run->recognizer;
    ASSERT_TRUE(run->wait_canceled());
    EXPECT_FALSE(state->destroyed_in_signal);
    EXPECT_EQ(run->cancellations[0].error_code, CancellationErrorCode::RuntimeError);
    EXPECT_NE(run->cancellations[0].error_details.find("microphone was lost"), std::string::npos)
        << run->cancellations[0].error_details;
    recognizer.stop_continuous_recognition();
    recognizer.start_continuous_recognition();
    ASSERT_TRUE(run->wait_results(1));
    recognizer.stop_continuous_recognition();
    EXPECT_EQ(run->texts(), std::vector<std::string>{"Back again."});
}

// The start never waits for the device: no microphone is a cancellation, as a lost one is.
TEST_F(RecognizerTest, MissingMicrophoneCancelsAtOnce) {
    FakeSpeechService fake;
    RecognizerOptions o = options();
    o.audio_source_factory = [] { return std::make_unique<MissingMicrophone>(); };
    Collector got;
    WebSocketRecognizer recognizer(config(fake), o);
    got.attach(recognizer);
    recognizer.start_continuous_recognition();
    ASSERT_TRUE(got.wait_canceled());
    EXPECT_EQ(got.cancellations[0].error_code, CancellationErrorCode::RuntimeError);
    EXPECT_NE(got.cancellations[0].error_details.find("No microphone"), std::string::npos)
        << got.cancellations[0].error_details;
    recognizer.stop_continuous_recognition();
    EXPECT_EQ(fake.connection_attempts(), 0);
}

// A host it cannot use fails the start itself, before anything is opened.
TEST_F(RecognizerTest, AHostItCannotUseFailsTheStart) {
    SpeechConfig c("test-key", "eastus");
    c.stt_host = "ftp://127.0.0.1:21";
    WebSocketRecognizer recognizer(c, options());
    EXPECT_THROW(recognizer.start_continuous_recognition(), std::runtime_error);
}

TEST_F(RecognizerTest, DestroyingWhileRunningClosesTheConnection) {
    FakeSpeechService fake;
    {
        WebSocketRecognizer recognizer(config(fake), options());
        recognizer.start_continuous_recognition();
        ASSERT_TRUE(test::wait_until([&] { return fake.audio_bytes_received() > 0; }, 10s));
    }
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto c = fake.connections();
            return !c.empty() && c[0].client_closed;
        },
        5s));
}

}  // namespace
}  // namespace zuxa::azure
