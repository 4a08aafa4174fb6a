// The real session as the main window sees it: a cancellation arrives with what the user can do
// about it, and word of the connection arrives while listening.
#include "app/speech_session_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/config.h"
#include "speech/speech_fakes.h"
#include "speech/speech_recognizer.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;
using speech::CancellationDetails;
using speech::CancellationErrorCode;
using speech::CancellationReason;

// Fills in just the reason and the code; the other details keep their defaults.
CancellationDetails error(CancellationErrorCode code) {
    CancellationDetails details;
    details.reason = CancellationReason::Error;
    details.error_code = code;
    return details;
}

// Compares whole sentences, so a changed wording has to be changed here too. Several codes share
// one remedy: a failed connection, a timeout and an unavailable service all point to the network,
// while ServiceError and BadRequest get the general text.
TEST(CancellationRemedy, EachReasonSaysWhatToDoThenStopAndStart) {
    struct Case {
        CancellationDetails details;
        const char* remedy;
    };
    CancellationDetails end_of_stream;
    // No error code is set here: the reason alone must be enough to choose the text about the
    // ended audio.
    end_of_stream.reason = CancellationReason::EndOfStream;
    const Case cases[] = {
        {error(CancellationErrorCode::AuthenticationFailure),
         "the speech service refused the key; check it (zuxa set-key speech), then press Stop, "
         "then Start"},
        {error(CancellationErrorCode::Forbidden),
         "the speech key may not use this service; check its region and plan, then press Stop, "
         "then Start"},
        {error(CancellationErrorCode::TooManyRequests),
         "the speech service has had too many requests; wait a minute, then press Stop, then "
         "Start"},
        {error(CancellationErrorCode::ConnectionFailure),
         "the speech service cannot be reached; check the network, then press Stop, then Start"},
        {error(CancellationErrorCode::ServiceTimeout),
         "the speech service cannot be reached; check the network, then press Stop, then Start"},
        {error(CancellationErrorCode::ServiceUnavailable),
         "the speech service cannot be reached; check the network, then press Stop, then Start"},
        {error(CancellationErrorCode::RuntimeError),
         "listening failed here (see the line above); check the microphone, then press Stop, "
         "then Start"},
        {error(CancellationErrorCode::ServiceError),
         "the speech service ended recognition; press Stop, then Start"},
        {error(CancellationErrorCode::BadRequest),
         "the speech service ended recognition; press Stop, then Start"},
        {end_of_stream, "the audio ended; press Stop, then Start"},
    };
    // A mismatch does not stop the loop, and the code printed with it tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(cancellation_remedy(c.details), c.remedy) << to_string(c.details.error_code);
}

// Runs a real SpeechRecognizer on fake devices and a fake speech factory. The test keeps its own
// pointer to the factory, through which it raises the service's events, and watches what comes out
// of the control.
class SessionControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The key is in place before the session is built and started.
        config::set_speech_key("test-key");
        // mkdtemp writes the folder's real name over the six X characters, so it needs a string it
        // may change, and dir_ can be set only afterwards.
        std::string pattern = (fs::temp_directory_path() / "zuxa-control-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        SpeechRecognizerDeps deps;
        deps.speech_factory = factory_;
        deps.input = std::make_shared<test::FakeInput>(std::make_shared<test::EventLog>());
        deps.app_tracker = std::make_shared<test::FakeSnapshot>();
        deps.clipboard = std::make_shared<test::FakeClipboard>();
        deps.selection = std::make_shared<test::FakeSelection>();
        // Pauses return at once, so the test does not spend real time in them.
        deps.sleep = [](std::chrono::milliseconds) {};
        deps.db_path = (dir_ / "zuxa.db").string();
        // Both hosts are on the loopback address, which keeps the test away from the real service.
        deps.stt_host = "ws://127.0.0.1:1";
        deps.tts_host = "http://127.0.0.1:1";
        // The session reports its lines to sink_ through this, so the sink has to live as long as
        // the session does.
        session_ = std::make_unique<SpeechRecognizer>([this](const std::string& l) { sink_(l); },
                                                      std::move(deps));
        // Built on a reference to the session, which therefore must exist first and go last.
        control_ = std::make_unique<SpeechSessionControl>(*session_);
    }
    void TearDown() override {
        // The control goes before the session it refers to, and the folder goes last because the
        // session's database lies in it.
        control_.reset();
        session_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    // Declared before session_: members are destroyed in reverse order, so the sink is still there
    // if the session is first destroyed with the fixture.
    test::LineCollector sink_;
    std::shared_ptr<test::FakeSpeechFactory> factory_ = std::make_shared<test::FakeSpeechFactory>();
    std::unique_ptr<SpeechRecognizer> session_;
    std::unique_ptr<SpeechSessionControl> control_;
};

TEST_F(SessionControlTest, CancellationComesWithItsRemedyAndReconnectsWithTheirState) {
    std::vector<std::string> remedies;
    std::vector<bool> reconnects;
    // The handlers append to vectors of this test body, so they must not be called after it ends;
    // they are emptied further down.
    control_->set_cancel_handler([&](const std::string& remedy) { remedies.push_back(remedy); });
    control_->set_reconnect_handler([&](bool retrying) { reconnects.push_back(retrying); });
    control_->start();
    // Stops here when the session did not start, since the events below are meant for a running
    // one.
    ASSERT_TRUE(control_->running());

    factory_->last().reconnecting(true);
    factory_->last().reconnecting(false);
    factory_->last().reconnecting(true);
    factory_->last().canceled(error(CancellationErrorCode::ConnectionFailure));
    // Three changes give three entries in their order; the cancellation after them adds none.
    EXPECT_EQ(reconnects, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(remedies, std::vector<std::string>{"the speech service cannot be reached; check "
                                                 "the network, then press Stop, then Start"});

    // Emptied handlers hear nothing more.
    control_->set_cancel_handler({});
    control_->set_reconnect_handler({});
    factory_->last().reconnecting(false);
    factory_->last().canceled(error(CancellationErrorCode::AuthenticationFailure));
    // Two more events were raised, but the counts stay at the three and one from before the
    // handlers were emptied.
    EXPECT_EQ(reconnects.size(), 3u);
    EXPECT_EQ(remedies.size(), 1u);
    control_->stop();
}

}  // namespace
}  // namespace zuxa
