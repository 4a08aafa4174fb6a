// Endurance of the speech link: the real recogniser on the default microphone (the pipe
// microphone of scripts/test-desktop, fed in real time) against the fake service on 127.0.0.1,
// for ZUXA_SOAK_MINUTES minutes (default 10). A phrase every 3 s, and every 20 s the service ends
// the connection, in turn with 1000, 1011, 1012 and a dropped TCP connection.
//
// The fake hears each phrase in the audio itself (a marker of equal samples), so audio the
// recogniser replays after a reconnection is recognised again, as the real service would:
// a phrase is lost only if its audio never reached the service, and doubled only if the
// recogniser replays audio a final phrase already covered.
//
// Prints phrases sent, delivered, lost and duplicated, the reconnect gap (from the close to the
// next turn's audio; median and max) and resident memory at start and end. Never fails.
//
//   scripts/test-desktop env ZUXA_SOAK_MINUTES=10 build/bench/speech_soak
#include <QCoreApplication>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_speech_service.h"
#include "speech/azure/websocket_recognizer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int SAMPLES_PER_SECOND = 16000;
constexpr auto PHRASE_EVERY = 3s;
constexpr auto CLOSE_EVERY = 20s;
constexpr int MARKER_SAMPLES = 320;  // 20 ms

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Real-time audio into the pipe: silence, with phrase n's marker every 3 s.
class Speaker {
  public:
    explicit Speaker(std::string pipe) : pipe_(std::move(pipe)) {}
    ~Speaker() { stop(); }
    void start(Clock::time_point until) {
        thread_ = std::thread([this, until] { _run(until); });
    }
    void stop() {
        if (thread_.joinable()) thread_.join();
    }
    int phrases() const { return phrases_; }

  private:
    void _run(Clock::time_point until) {
        const int fd = ::open(pipe_.c_str(), O_WRONLY);
        if (fd < 0) {
            std::perror("speech_soak: open the microphone pipe");
            return;
        }
        constexpr int CHUNK = SAMPLES_PER_SECOND / 10;  // 100 ms
        const auto start = Clock::now();
        auto next = start;
        std::int64_t sample = 0;
        const std::int64_t every = SAMPLES_PER_SECOND * PHRASE_EVERY.count();
        std::vector<std::int16_t> chunk(CHUNK);
        // After the last phrase, two seconds of silence let it end.
        while (Clock::now() < until + 2s) {
            const bool speaking = Clock::now() < until;
            for (int i = 0; i < CHUNK; ++i, ++sample) {
                const std::int64_t in_cycle = sample % every;
                const std::int64_t marker_at = every - SAMPLES_PER_SECOND;  // 1 s before the next
                const bool marker =
                    speaking && in_cycle >= marker_at && in_cycle < marker_at + MARKER_SAMPLES;
                if (marker && in_cycle == marker_at) ++phrases_;
                chunk[static_cast<std::size_t>(i)] =
                    marker ? static_cast<std::int16_t>(zuxa::fakes::FAKE_SPEECH_MARKER_BASE +
                                                       static_cast<int>(sample / every) + 1)
                           : 0;
            }
            const auto* bytes = reinterpret_cast<const char*>(chunk.data());
            std::size_t done = 0;
            while (done < chunk.size() * 2) {
                const ssize_t n = ::write(fd, bytes + done, chunk.size() * 2 - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            next += 100ms;
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    }

    std::string pipe_;
    std::atomic<int> phrases_{0};
    std::thread thread_;
};

// Bytes the heap has handed out and not got back: what a leak would raise.
double heap_in_use_mib() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const char* pipe = std::getenv("ZUXA_TEST_MIC_PIPE");
    if (pipe == nullptr) {
        std::fprintf(stderr, "speech_soak: run it inside scripts/test-desktop\n");
        return 0;
    }
    const char* minutes_env = std::getenv("ZUXA_SOAK_MINUTES");
    const double minutes = minutes_env ? std::atof(minutes_env) : 10.0;
    QCoreApplication app(argc, argv);

    zuxa::fakes::FakeSpeechScript script;
    script.marker_phrases = true;
    script.record_audio = false;
    const int codes[] = {1000, 1011, 1012, 0};  // 0: the TCP connection drops
    for (int i = 0; i < 1000; ++i) {
        zuxa::fakes::FakeSpeechConnectionPlan plan;
        plan.close_code = codes[i % 4];
        plan.drop_connection = codes[i % 4] == 0;
        plan.close_reason = "soak";
        plan.close_after_ms = static_cast<int>(std::chrono::milliseconds(CLOSE_EVERY).count());
        script.connections.push_back(plan);
    }
    zuxa::fakes::FakeSpeechService fake(script);

    std::mutex mutex;
    std::vector<Clock::time_point> closes;
    std::vector<double> gaps_ms;
    std::map<int, int> closes_by_code;
    fake.set_event_log([&](const std::string& line) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object()) return;
        const std::string what = event.value("event", "");
        std::lock_guard lock(mutex);
        if (what == "close" || what == "drop") {
            closes.push_back(Clock::now());
            ++closes_by_code[what == "drop" ? 0 : event.value("code", -1)];
        } else if (what == "turn" && !closes.empty() && event.value("connection", 0) > 0 &&
                   static_cast<int>(gaps_ms.size()) < event.value("connection", 0)) {
            gaps_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - closes.back()).count());
        }
    });

    zuxa::speech::SpeechConfig config("soak-key", "eastus");
    config.stt_host = fake.stt_host();
    zuxa::azure::WebSocketRecognizer recognizer(config);  // the default microphone
    std::map<std::string, int> delivered;
    int results = 0;
    std::vector<zuxa::speech::CancellationDetails> cancellations;
    recognizer.connect_recognized([&](const zuxa::speech::RecognitionResult& r) {
        std::lock_guard lock(mutex);
        ++delivered[r.text];
        ++results;
    });
    recognizer.connect_canceled([&](const zuxa::speech::CancellationDetails& d) {
        std::lock_guard lock(mutex);
        cancellations.push_back(d);
    });

    const auto duration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::ratio<60>>(minutes));
    recognizer.start_continuous_recognition();
    const auto start = Clock::now();
    Speaker speaker(pipe);
    speaker.start(start + duration);
    std::this_thread::sleep_for(std::min<Clock::duration>(duration / 10, 30s));
    const long rss_start = resident_kib();
    const double heap_start = heap_in_use_mib();
    speaker.stop();  // returns once the phrases and the trailing silence are written
    std::this_thread::sleep_for(500ms);
    recognizer.stop_continuous_recognition();
    const long rss_end = resident_kib();
    const double heap_end = heap_in_use_mib();

    std::lock_guard lock(mutex);
    const int sent = speaker.phrases();
    int unique = 0;
    int duplicated = 0;
    for (int n = 1; n <= sent; ++n) {
        const auto it = delivered.find(zuxa::fakes::fake_speech_marker_text(n));
        if (it == delivered.end()) continue;
        ++unique;
        duplicated += it->second - 1;
    }
    std::printf("speech_soak: %.1f minutes of real-time audio through the pipe microphone\n",
                std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count());
    std::printf("  phrases sent        %d\n", sent);
    std::printf("  phrases delivered   %d (%d distinct)\n", results, unique);
    std::printf("  lost                %d\n", sent - unique);
    std::printf("  duplicated          %d\n", duplicated);
    std::printf("  forced closes       %zu (1000: %d, 1011: %d, 1012: %d, dropped: %d)\n",
                closes.size(), closes_by_code[1000], closes_by_code[1011], closes_by_code[1012],
                closes_by_code[0]);
    std::printf("  reconnect gap       median %.0f ms, max %.0f ms (%zu reconnections)\n",
                percentile(gaps_ms, 0.5),
                gaps_ms.empty() ? 0.0 : *std::max_element(gaps_ms.begin(), gaps_ms.end()),
                gaps_ms.size());
    std::printf("  resident memory     %.1f MiB at start, %.1f MiB at end (growth %+.2f MiB)\n",
                static_cast<double>(rss_start) / 1024.0, static_cast<double>(rss_end) / 1024.0,
                static_cast<double>(rss_end - rss_start) / 1024.0);
    std::printf("  heap in use         %.2f MiB at start, %.2f MiB at end (growth %+.2f MiB)\n",
                heap_start, heap_end, heap_end - heap_start);
    std::printf("  cancellations       %zu\n", cancellations.size());
    for (const auto& c : cancellations)
        std::printf("    %s: %s\n", zuxa::speech::to_string(c.error_code), c.error_details.c_str());
    for (const auto& v : fake.violations()) std::printf("  violation: %s\n", v.c_str());
    return 0;
}
