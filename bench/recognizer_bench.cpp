// The recogniser's cost while listening, against the fake service on 127.0.0.1:
//  1. real-time silence for ZUXA_BENCH_SECONDS (default 60): CPU time per second of audio (the
//     recogniser's threads only; the fake's own thread is left out) and resident memory growth
//     after the first 10 s;
//  2. a burst of phrases: delay from the fake sending a phrase to the "recognized" handler.
// Prints figures; never fails.
#include <QCoreApplication>
#include <QThread>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_speech_service.h"
#include "speech/azure/websocket_recognizer.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Delivers `chunk` bytes of silence every `period`, on schedule (a capture device's pace).
class PacedSource : public zuxa::azure::AudioSource {
  public:
    PacedSource(std::chrono::milliseconds period, std::size_t chunk)
        : period_(period), chunk_(chunk) {}
    // Stops first because destroying a std::thread that is still joinable ends the program.
    ~PacedSource() override { stop(); }
    // Sets running_ before the thread exists, since the loop would otherwise see false and end at
    // once. The handler is copied into the thread; the error handler is ignored, as silence has no
    // failure to report.
    void start(PcmHandler on_pcm, ErrorHandler) override {
        running_ = true;
        thread_ = std::thread([this, on_pcm] {
            const std::string silence(chunk_, '\0');
            auto next = Clock::now();
            while (running_) {
                on_pcm(silence.data(), silence.size());
                // Steps from the previous deadline, not from now, so time spent in on_pcm does not
                // add up. After a late turn sleep_until returns at once until the schedule is
                // caught up.
                next += period_;
                std::this_thread::sleep_until(next);
            }
        });
    }
    // Waits for the turn in progress, so up to about one period. A second call finds nothing to
    // join. It must not be called from on_pcm, where the thread would join itself.
    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::chrono::milliseconds period_;
    std::size_t chunk_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// CPU seconds of this process's threads, leaving out those whose name starts with `skip`.
double cpu_seconds_without(const std::string& skip) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A thread may end between readdir and this read; stat is then empty and the parenthesis
        // check below skips it.
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        // The last ')' closes the name, because a thread name may itself contain parentheses.
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        if (name.rfind(skip, 0) == 0) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        // The fields start after the name, at the state, so indexes 11 and 12 are user and system
        // time in clock ticks. Only threads alive now are counted: one that ends between two calls
        // takes its time out of the difference.
        if (fields.size() > 12) total += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
    }
    closedir(dir);
    return total;
}

double rss_mib() {
    // The second figure is resident memory in pages, hence the page size below. A failed read
    // gives 0.
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* env = std::getenv("ZUXA_BENCH_SECONDS");
    // Text that is not a number reads as 0 and so becomes 12, which still leaves one sample at 10
    // s.
    const int seconds = env != nullptr ? std::max(12, std::atoi(env)) : 60;

    {
        zuxa::fakes::FakeSpeechScript script;
        script.record_audio = false;
        zuxa::fakes::FakeSpeechService fake(script);
        zuxa::speech::SpeechConfig config("bench-key", "eastus");
        config.stt_host = fake.stt_host();
        zuxa::azure::RecognizerOptions options;
        // 3200 bytes every 100 ms is 32000 bytes per second, the rate the received audio is
        // divided by below.
        options.audio_source_factory = [] { return std::make_unique<PacedSource>(100ms, 3200); };
        zuxa::azure::WebSocketRecognizer recognizer(config, options);
        recognizer.start_continuous_recognition();
        std::this_thread::sleep_for(10s);  // warm-up: connection, allocations, caches
        const double cpu0 = cpu_seconds_without("fake speech");
        const double rss0 = rss_mib();
        const auto t0 = Clock::now();
        // Memory every 10 s: the replay buffer (audio no final phrase covered yet, at most 30 s)
        // fills during the first 30 s of silence and must stay flat after that.
        std::vector<double> rss_samples{rss0};
        // With the default 60 the samples fall 10 to 50 s after t0, so about 50 s are measured.
        for (int t = 10; t < seconds; t += 10) {
            std::this_thread::sleep_until(t0 + std::chrono::seconds(t));
            rss_samples.push_back(rss_mib());
        }
        // Read before the recogniser stops, so that the cost of stopping stays out and its threads
        // are still listed.
        const double cpu1 = cpu_seconds_without("fake speech");
        const double rss1 = rss_mib();
        const double audio_s = std::chrono::duration<double>(Clock::now() - t0).count();
        recognizer.stop_continuous_recognition();
        std::printf("silence, %d s listening (%.1f s measured after a 10 s warm-up):\n", seconds,
                    audio_s);
        std::printf("  CPU per second of audio: %.3f ms (%.3f%% of one core)\n",
                    1000.0 * (cpu1 - cpu0) / audio_s, 100.0 * (cpu1 - cpu0) / audio_s);
        std::printf("  resident memory every 10 s (MiB):");
        for (double r : rss_samples) std::printf(" %.2f", r);
        std::printf(" %.2f\n", rss1);
        // Sample 3 is taken 30 s after t0, which is 40 s after the start with the warm-up. Shorter
        // runs have no such sample.
        if (rss_samples.size() > 3) {
            std::printf("  growth after the replay buffer is full (from 40 s on): %.2f MiB\n",
                        rss1 - rss_samples[3]);
        }
        std::printf("  audio received by the fake: %.1f s\n",
                    static_cast<double>(fake.audio_bytes_received()) / 32000.0);
    }

    {
        constexpr int PHRASES = 200;
        zuxa::fakes::FakeSpeechScript script;
        script.record_audio = false;
        for (int i = 1; i <= PHRASES; ++i) {
            zuxa::fakes::FakeSpeechPhrase p;
            p.text = "phrase " + std::to_string(i);
            // The last of the 200 phrases is due at 640000 bytes, 20 s of audio.
            p.at_bytes = static_cast<std::int64_t>(i) * 3200;  // one per 100 ms of audio
            script.phrases.push_back(p);
        }
        zuxa::fakes::FakeSpeechService fake(script);
        zuxa::speech::SpeechConfig config("bench-key", "eastus");
        config.stt_host = fake.stt_host();
        zuxa::azure::RecognizerOptions options;
        // Ten times real time: a phrase falls due every 10 ms, and all 200 within about 2 s.
        options.audio_source_factory = [] { return std::make_unique<PacedSource>(10ms, 3200); };
        // Declared before the recogniser, as is the vector, so both outlive the handler that
        // refers to them.
        std::mutex mutex;
        std::vector<Clock::time_point> received;
        zuxa::azure::WebSocketRecognizer recognizer(config, options);
        recognizer.connect_recognized([&](const zuxa::speech::RecognitionResult&) {
            // Taken before the lock, so waiting for the mutex does not count as delay.
            const auto now = Clock::now();
            std::lock_guard lock(mutex);
            received.push_back(now);
        });
        recognizer.start_continuous_recognition();
        zuxa::test::wait_until(
            [&] {
                std::lock_guard lock(mutex);
                return received.size() >= PHRASES;
            },
            60s);
        recognizer.stop_continuous_recognition();
        const auto sent = fake.phrase_send_times();
        std::vector<double> delays;
        std::lock_guard lock(mutex);
        // Pairs by position, so a phrase that never arrived would shift every later pair. The
        // shorter list sets the end if the wait timed out.
        for (std::size_t i = 0; i < std::min(sent.size(), received.size()); ++i) {
            delays.push_back(
                std::chrono::duration<double, std::micro>(received[i] - sent[i]).count());
        }
        std::sort(delays.begin(), delays.end());
        if (!delays.empty()) {
            std::printf("phrase sent by the fake -> \"recognized\" handler (%zu phrases):\n",
                        delays.size());
            // With 200 delays these are the sorted entries 100 and 190.
            std::printf("  median %.0f us, p95 %.0f us, max %.0f us\n", delays[delays.size() / 2],
                        delays[delays.size() * 95 / 100], delays.back());
        }
    }
    return 0;
}
