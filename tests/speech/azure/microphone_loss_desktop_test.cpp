// The audio server going away while listening (an unplugged headset, a restart of the sound
// server), and coming back without the microphone: the real microphone on a PulseAudio server of
// this test's own, which it stops and starts.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_speech_service.h"
#include "speech/azure/microphone_audio_source.h"
#include "speech/azure/websocket_recognizer.h"
#include "support/private_audio_server.h"
#include "support/wait_until.h"

namespace zuxa::azure {
namespace {

using namespace std::chrono_literals;
using test::PipeFeeder;
using test::PrivateAudioServer;

// A device open left hanging inside the audio library makes the toolkit's teardown fail: the
// program ends without it then (see azure::audio_left_hanging), and so does this test, as soon
// as the test that left it has ended.
class EndWithoutTeardown : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (MicrophoneAudioSource::opens_left_hanging() == 0) return;
        std::fflush(nullptr);
        std::_Exit(test.result()->Passed() ? 0 : 1);
    }
};

[[maybe_unused]] const bool g_listener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndWithoutTeardown);
    return true;
}();

// The recogniser on the default microphone of a private audio server, and what it reports.
class Listening {
  public:
    Listening() {
        config_.stt_host = fake_.stt_host();
        recognizer_ = std::make_unique<WebSocketRecognizer>(config_);
        recognizer_->connect_canceled([this](const speech::CancellationDetails& d) {
            std::lock_guard lock(mutex_);
            cancellations_.push_back(d);
            cv_.notify_all();
        });
    }

    WebSocketRecognizer& recognizer() { return *recognizer_; }
    fakes::FakeSpeechService& fake() { return fake_; }

    std::size_t cancellations() {
        std::lock_guard lock(mutex_);
        return cancellations_.size();
    }
    // The first cancellation after the first `seen` ones, if one comes within `timeout`.
    std::optional<speech::CancellationDetails> next_cancellation(
        std::size_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return cancellations_.size() > seen; }))
            return std::nullopt;
        return cancellations_[seen];
    }
    // Starts and waits until audio reaches the service; a start the microphone refuses, or
    // that delivers nothing within `timeout`, is stopped again.
    bool start_and_hear(std::chrono::milliseconds timeout) {
        const std::size_t seen = cancellations();
        const std::int64_t before = fake_.audio_bytes_received();
        try {
            recognizer_->start_continuous_recognition();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the start waited for the microphone: " << error.what();
            return false;
        }
        const bool heard = test::wait_until(
            [&] { return fake_.audio_bytes_received() >= before + 6400 || cancellations() > seen; },
            timeout);
        if (heard && cancellations() == seen) return true;
        recognizer_->stop_continuous_recognition();
        return false;
    }
    // Qt takes a few seconds to reach a server that (re)started: until then a start is refused.
    bool listen(int attempts) {
        for (int i = 0; i < attempts; ++i) {
            if (start_and_hear(3s)) return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }

  private:
    fakes::FakeSpeechService fake_;
    speech::SpeechConfig config_{"desktop-key", "eastus"};
    std::unique_ptr<WebSocketRecognizer> recognizer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<speech::CancellationDetails> cancellations_;
};

class MicrophoneLossDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        ASSERT_TRUE(dir_.isValid());
        server_ = std::make_unique<PrivateAudioServer>(dir_.path());
        ASSERT_TRUE(server_->start()) << "pulseaudio did not start";
        // Before the first use of the audio devices in this process.
        qputenv("PULSE_SERVER", server_->address().toLocal8Bit());
        feeder_ = std::make_unique<PipeFeeder>(server_->pipe().toStdString());
    }

    // Stops the audio server while listening: the loss is a cancellation.
    void lose_the_microphone(Listening& l) {
        const std::size_t seen = l.cancellations();
        server_->stop();
        const auto lost = l.next_cancellation(seen, 15s);
        ASSERT_TRUE(lost) << "no cancellation after the audio server stopped";
        EXPECT_EQ(lost->error_code, speech::CancellationErrorCode::RuntimeError);
        EXPECT_NE(lost->error_details.find("microphone was lost"), std::string::npos)
            << lost->error_details;
        l.recognizer().stop_continuous_recognition();
    }

    QTemporaryDir dir_;
    std::unique_ptr<PrivateAudioServer> server_;
    std::unique_ptr<PipeFeeder> feeder_;
};

TEST_F(MicrophoneLossDesktopTest, StoppingTheAudioServerCancelsAndALaterStartListensAgain) {
    Listening l;
    ASSERT_TRUE(l.listen(50)) << "no microphone on the private audio server";
    lose_the_microphone(l);
    // The microphone is back: a new start listens again (Qt reconnects to the server by itself,
    // which may take it a few seconds).
    ASSERT_TRUE(server_->start());
    EXPECT_TRUE(l.listen(20)) << "no audio after the audio server came back";
    l.recognizer().stop_continuous_recognition();
}

// Back without the microphone it had: Qt still lists that microphone, and opening it never
// returns. The start is not held up, the failure is a cancellation within the open's time-out,
// and the layer goes on working: once the microphone is plugged in again, listening works.
TEST_F(MicrophoneLossDesktopTest, BackWithoutTheMicrophoneTheStartFailsSoonAndTheLayerGoesOn) {
    Listening l;
    ASSERT_TRUE(l.listen(50)) << "no microphone on the private audio server";
    lose_the_microphone(l);
    ASSERT_TRUE(server_->start(/*with_microphone=*/false));

    // Until Qt has reached the new server a start is refused at once; after that it tries the
    // microphone it still lists.
    std::string last;
    bool timed_out = false;
    for (int attempt = 0; attempt < 40 && !timed_out; ++attempt) {
        const std::size_t seen = l.cancellations();
        try {
            l.recognizer().start_continuous_recognition();
        } catch (const std::exception& error) {
            FAIL() << "the start waited for the microphone: " << error.what();
        }
        const auto failed = l.next_cancellation(seen, 10s);
        ASSERT_TRUE(failed) << "no cancellation for a start without a microphone";
        EXPECT_EQ(failed->error_code, speech::CancellationErrorCode::RuntimeError);
        last = failed->error_details;
        timed_out = last.find("did not open within") != std::string::npos;
        l.recognizer().stop_continuous_recognition();
        if (!timed_out) std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(timed_out) << "last cancellation: " << last;

    // The headset is plugged in again.
    ASSERT_TRUE(server_->add_microphone());
    EXPECT_TRUE(l.listen(30)) << "no audio after the microphone came back";
    l.recognizer().stop_continuous_recognition();
}

}  // namespace
}  // namespace zuxa::azure
