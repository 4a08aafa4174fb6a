/*
 * Runs RestSynthesizer against a fake HTTP server, with an audio output that records instead of
 * playing. Both the output and the error handler write into one Played object under its mutex and
 * then signal it. A test speaks, waits for the number of sounds or errors it expects, and takes
 * the mutex before reading the lists.
 */
#include "speech/azure/rest_synthesizer.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "fakes/fake_speech_tts_server.h"
#include "speech/azure/wav_audio.h"

namespace zuxa::azure {
namespace {

using namespace std::chrono_literals;
using fakes::FakeSpeechTtsServer;

// Records what would have been played.
struct Played {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<WavAudio> audio;
    std::vector<std::string> errors;

    // Waits for at least the given counts, so wait(2, 0) does not rule out errors; the test checks
    // those itself. The counts are tested before sleeping, so an early signal is not lost. Returns
    // false on timeout.
    bool wait(std::size_t played, std::size_t errors_wanted,
              std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            return audio.size() >= played && errors.size() >= errors_wanted;
        });
    }
};

class RecordingOutput : public AudioOutput {
  public:
    explicit RecordingOutput(Played* played) : played_(played) {}
    // The lock ends before done runs: if done led straight to another play or to the error
    // handler, they would lock the same non-recursive mutex and hang.
    void play(const WavAudio& audio, DoneHandler done) override {
        {
            std::lock_guard lock(played_->mutex);
            played_->audio.push_back(audio);
        }
        played_->cv.notify_all();
        done({});
    }
    void stop() override {}

  private:
    Played* played_;
};

class SynthesizerTest : public ::testing::Test {
  protected:
    // The lambdas hold the fixture's this pointer, so the synthesizer must go before the fixture.
    // It does, as each test keeps it in a local variable.
    std::unique_ptr<RestSynthesizer> make(const std::string& host) {
        speech::SpeechConfig c("tts-key", "eastus");
        c.tts_host = host;
        SynthesizerOptions o;
        o.audio_output_factory = [this] { return std::make_unique<RecordingOutput>(&played); };
        // Well below the 10 s that Played::wait allows by default.
        o.request_timeout = 3000ms;
        auto s = std::make_unique<RestSynthesizer>(c, o);
        s->set_error_handler([this](const std::string& message) {
            {
                std::lock_guard lock(played.mutex);
                played.errors.push_back(message);
            }
            played.cv.notify_all();
        });
        return s;
    }
    Played played;
};

TEST_F(SynthesizerTest, SendsEscapedSsmlWithTheHeadersAndPlaysTheAnswer) {
    FakeSpeechTtsServer server("tts-key");
    auto synth = make(server.tts_host());
    // Holds the five characters XML reserves, each of which must arrive as an entity inside the
    // voice element.
    synth->speak_text_async("Tom & Jerry say <hello> \"now\" 'please'");
    synth->speak_text_async("Second.");
    ASSERT_TRUE(played.wait(2, 0));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& r = requests[0];
    EXPECT_TRUE(r.key_ok);
    EXPECT_EQ(r.content_type, "application/ssml+xml");
    EXPECT_EQ(r.output_format, "riff-24khz-16bit-mono-pcm");
    EXPECT_FALSE(r.user_agent.empty());
    EXPECT_NE(r.body.find("<voice name='en-US-JennyNeural'>Tom &amp; Jerry say &lt;hello&gt; "
                          "&quot;now&quot; &apos;please&apos;</voice>"),
              std::string::npos)
        << r.body;
    EXPECT_NE(requests[1].body.find(">Second.</voice>"), std::string::npos);
    // What is played is the decoded answer.
    const auto sent = WavAudio::parse(server.audio());
    ASSERT_TRUE(sent);
    std::lock_guard lock(played.mutex);
    EXPECT_EQ(played.audio[0].sample_rate, 24000);
    EXPECT_EQ(played.audio[0].channels, 1);
    EXPECT_EQ(played.audio[0].pcm, sent->pcm);
    EXPECT_TRUE(played.errors.empty());
}

TEST_F(SynthesizerTest, RefusedKeyReachesTheErrorHandler) {
    FakeSpeechTtsServer server("another-key");
    auto synth = make(server.tts_host());
    synth->speak_text_async("Hello.");
    ASSERT_TRUE(played.wait(0, 1));
    std::lock_guard lock(played.mutex);
    EXPECT_NE(played.errors[0].find("401"), std::string::npos) << played.errors[0];
    // The message may name the status but must not repeat the configured key.
    EXPECT_EQ(played.errors[0].find("tts-key"), std::string::npos);
    EXPECT_TRUE(played.audio.empty());
}

TEST_F(SynthesizerTest, UnreachableHostAndGarbageAudioReachTheErrorHandler) {
    int port = 0;
    {
        // Listening without a port number lets the system pick a free one. The probe closes at the
        // end of the block, so the connection attempt finds no listener there.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    auto synth = make("http://127.0.0.1:" + std::to_string(port));
    synth->speak_text_async("Hello.");
    ASSERT_TRUE(played.wait(0, 1));
    {
        // The block frees the mutex before the next wait, which locks it again.
        std::lock_guard lock(played.mutex);
        EXPECT_NE(played.errors[0].find("cannot reach"), std::string::npos) << played.errors[0];
    }
    FakeSpeechTtsServer server;
    server.set_audio("not a wav file");
    auto second = make(server.tts_host());
    second->speak_text_async("Hello.");
    // Errors from both synthesizers gather in the same list, so the second failure is the one at
    // index 1.
    ASSERT_TRUE(played.wait(0, 2));
    std::lock_guard lock(played.mutex);
    EXPECT_NE(played.errors[1].find("unexpected format"), std::string::npos) << played.errors[1];
}

}  // namespace
}  // namespace zuxa::azure
