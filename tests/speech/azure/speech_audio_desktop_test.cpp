// The real audio path, inside scripts/test-desktop: its PulseAudio's default microphone is a
// pipe we feed, its default speaker a null sink whose monitor we record.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "fakes/fake_speech_service.h"
#include "fakes/fake_speech_tts_server.h"
#include "speech/azure/rest_synthesizer.h"
#include "speech/azure/wav_audio.h"
#include "speech/azure/websocket_recognizer.h"
#include "support/wait_until.h"

extern char** environ;

namespace zuxa::azure {
namespace {

using namespace std::chrono_literals;

bool desktop() {
    const char* d = std::getenv("ZUXA_TEST_DESKTOP");
    return d != nullptr && std::string(d) == "1" && std::getenv("ZUXA_TEST_MIC_PIPE") != nullptr;
}

std::string tone_pcm(int rate, double seconds, double frequency, double amplitude) {
    const auto wav =
        WavAudio::parse(fakes::fake_speech_tone_wav(rate, seconds, frequency, amplitude));
    return wav ? wav->pcm : std::string();
}

// Loud samples and the zero crossings among them: the length and pitch of a tone in PCM.
struct ToneStats {
    std::size_t loud = 0;
    std::size_t crossings = 0;
};

ToneStats tone_stats(const std::string& pcm, int threshold) {
    ToneStats s;
    std::int16_t prev = 0;
    bool prev_loud = false;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &pcm[i], 2);
        // A sample is "loud" near the tone's peaks; count a crossing inside the tone only.
        const bool loud = std::abs(static_cast<int>(v)) > threshold;
        if (loud) ++s.loud;
        if (i > 0 && (prev < 0) != (v < 0) && prev_loud) ++s.crossings;
        if (loud) prev_loud = true;
        if (!loud && std::abs(static_cast<int>(v)) < 50) prev_loud = false;
        prev = v;
    }
    return s;
}

TEST(SpeechAudioDesktopTest, MicrophonePcmArrivesAtTheServiceAs16kHzMono) {
    if (!desktop()) GTEST_SKIP() << "needs scripts/test-desktop";
    fakes::FakeSpeechService fake;
    speech::SpeechConfig config("desktop-key", "eastus");
    config.stt_host = fake.stt_host();
    WebSocketRecognizer recognizer(config);  // the default microphone
    recognizer.start_continuous_recognition();

    // One second of a 440 Hz tone at half scale, then silence.
    const std::string tone = tone_pcm(16000, 1.0, 440.0, 0.5) + std::string(16000, '\0');
    std::thread writer([&] {
        const int fd = ::open(std::getenv("ZUXA_TEST_MIC_PIPE"), O_WRONLY);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < tone.size()) {
            const ssize_t n = ::write(fd, tone.data() + done, tone.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    auto received = [&] {
        std::string all;
        for (const auto& c : fake.connections()) {
            for (const auto& t : c.turns) all += t.audio;
        }
        return all;
    };
    const bool heard =
        test::wait_until([&] { return tone_stats(received(), 8000).loud >= 7000; }, 20s);
    writer.join();
    // Let the tone's end arrive too, then look at all of it.
    test::wait_until([&] { return fake.audio_bytes_received() >= 3 * 32000; }, 5s);
    recognizer.stop_continuous_recognition();
    ASSERT_TRUE(heard) << "the tone never reached the fake service";
    const ToneStats s = tone_stats(received(), 8000);
    // 16000 samples of the tone, about half of them above the threshold (|sin| > 0.49).
    EXPECT_NEAR(static_cast<double>(s.loud), 16000 * 0.67, 1600);
    // 440 Hz over one second at 16 kHz: 880 zero crossings; another rate would shift the pitch.
    EXPECT_NEAR(static_cast<double>(s.crossings), 880, 40);
    for (const auto& v : fake.violations()) ADD_FAILURE() << v;
}

TEST(SpeechAudioDesktopTest, SynthesizedSpeechPlaysOnTheDefaultSpeaker) {
    if (!desktop()) GTEST_SKIP() << "needs scripts/test-desktop";
    fakes::FakeSpeechTtsServer server;
    server.set_audio(fakes::fake_speech_tone_wav(24000, 1.0, 440.0, 0.5));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char arg0[] = "parec", arg1[] = "--device=speaker.monitor", arg2[] = "--raw",
         arg3[] = "--format=s16le", arg4[] = "--rate=24000", arg5[] = "--channels=1";
    char* argv[] = {arg0, arg1, arg2, arg3, arg4, arg5, nullptr};
    pid_t recorder = 0;
    ASSERT_EQ(posix_spawnp(&recorder, "parec", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::mutex mutex;
    std::string recorded;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
            std::lock_guard lock(mutex);
            recorded.append(buf, static_cast<std::size_t>(n));
        }
    });
    auto loud = [&] {
        std::lock_guard lock(mutex);
        return tone_stats(recorded, 8000).loud;
    };

    speech::SpeechConfig config("desktop-key", "eastus");
    config.tts_host = server.tts_host();
    std::atomic<int> errors{0};
    RestSynthesizer synth(config);  // the default speaker
    synth.set_error_handler([&](const std::string&) { ++errors; });
    synth.speak_text_async("Testing the speaker.");
    test::wait_until([&] { return loud() >= 24000 * 0.67 * 0.8 || errors != 0; }, 15s, 20ms);
    ::kill(recorder, SIGTERM);
    ::waitpid(recorder, nullptr, 0);
    reader.join();
    ::close(out[0]);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_GE(loud(), 24000 * 0.67 * 0.8) << "the tone was not heard on the speaker's monitor";
}

}  // namespace
}  // namespace zuxa::azure
