// The time from a "recognized" result to the first typed key, and its parts: the command check,
// the open-application snapshot, the store write, the counters and the first key event. Run it
// inside scripts/test-desktop; it opens 20 xterm windows of its own and a small focused window
// that takes the keys. Without a display only the command check, the store and the counters run.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_tracker.h"
#include "platform/input_synthesizer.h"
#include "shell/config.h"
#include "speech/speech_fakes.h"
#include "speech/speech_recognizer.h"
#include "speech/speech_text.h"
#include "speech/x11_target_window.h"
#include "store/database.h"

// Declared outside the namespace, because inside it the name would mean a different variable. The
// xterms get this environment and find the display through it.
extern char** environ;

namespace zuxa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int OPEN_WINDOWS = 20;
const std::string UTTERANCE = "Please send the quarterly report to Anna before Friday.";

// What set_up_desktop prepares, the benchmarks use and tear_down_desktop releases. The flag is set
// last, so when it is true the target window and the input both exist.
struct Desktop {
    bool available = false;
    // Holds the processes that were really started, so the clean-up signals and waits for no
    // others.
    std::vector<pid_t> xterms;
    std::unique_ptr<test::X11TargetWindow> target;
    std::shared_ptr<platform::InputSynthesizer> input;
    fs::path dir;
};

// The one shared instance, created on first use.
Desktop& desktop() {
    static Desktop d;
    return d;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the list of windows that the window manager keeps on the root window. Without a display,
// or without that property, the result is 0.
int count_client_windows() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int found = 0;
    // The length is given in units of 32 bits, so up to 4,096 windows are read.
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success) {
        found = static_cast<int>(count);
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return found;
}

void set_up_desktop() {
    Desktop& d = desktop();
    std::string pattern = (fs::temp_directory_path() / "zuxa-bench-XXXXXX").string();
    // Done before the display check because the store benchmark needs the folder even without a
    // display. mkdtemp writes the final name over the X characters in place; if it fails, dir
    // stays empty.
    if (mkdtemp(pattern.data())) d.dir = pattern;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "utterance_bench: no DISPLAY; the X11 parts are skipped\n");
        return;
    }
    // Windows that are already open are counted first, so the wait below looks for 20 more and not
    // for 20 in all.
    const int before = count_client_windows();
    // Each window is shifted 40 pixels right and 20 down from the one before: window 0 gets
    // 60x10+0+300 and window 3 gets 60x10+120+360. The cat inside waits for input and so keeps the
    // window open.
    for (int i = 0; i < OPEN_WINDOWS; ++i) {
        std::vector<std::string> args = {
            "xterm",
            "-geometry",
            "60x10+" + std::to_string(i * 40) + "+" + std::to_string(300 + i * 20),
            "-e",
            "sh",
            "-c",
            "exec cat >/dev/null"};
        std::vector<char*> argv;
        // These pointers lead into the strings of args, which have to stay unchanged until the
        // spawn. posix_spawnp finds the end of the list by the null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xterm", nullptr, nullptr, argv.data(), environ) == 0) {
            d.xterms.push_back(pid);
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // If some windows do not appear within 30 seconds the run goes on with fewer, and the last
    // message of this function gives the actual number.
    while (count_client_windows() < before + OPEN_WINDOWS && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    d.target = std::make_unique<test::X11TargetWindow>();
    // Synthetic keys go to whichever window has the focus, so without this window the typing would
    // land somewhere else. In that case available stays false.
    if (!d.target->ok() || !d.target->wait_for_focus(std::chrono::seconds(10))) {
        std::fprintf(stderr, "utterance_bench: the focus window did not come up\n");
        return;
    }
    try {
        d.input = platform::create_input_synthesizer();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "utterance_bench: no synthetic input: %s\n", error.what());
        return;
    }
    d.available = true;
    std::fprintf(stderr, "utterance_bench: %d client windows open\n", count_client_windows());
}

// Runs after the benchmarks, whichever step the setup reached: unset pointers, an empty process
// list and an empty folder name are all passed over.
void tear_down_desktop() {
    Desktop& d = desktop();
    d.target.reset();
    d.input.reset();
    // All the windows are told to end before the first wait, so they close side by side. The waits
    // then collect the ended processes.
    for (pid_t pid : d.xterms) kill(pid, SIGTERM);
    for (pid_t pid : d.xterms) waitpid(pid, nullptr, 0);
    if (!d.dir.empty()) fs::remove_all(d.dir);
}

// Uses the same sentence as BM_RecognizedToFirstKey, so the figure can be set beside its check_ms.
void BM_CommandCheck(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(VoiceCommands::detect_command(UTTERANCE));
}
BENCHMARK(BM_CommandCheck);

void BM_Counters(benchmark::State& state) {
    std::mutex mutex;
    UsageStats stats;
    for (auto _ : state) {
        // Counting happens before the lock is taken, so the mutex covers just the additions. No
        // other thread uses it here, which makes this the cost of a free lock.
        const auto characters = speech_text::count_characters(UTTERANCE);
        const auto words = speech_text::split_words(UTTERANCE).size();
        std::lock_guard lock(mutex);
        stats.characters_typed += static_cast<std::int64_t>(characters);
        stats.words_typed += static_cast<std::int64_t>(words);
        stats.api_calls += 1;
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_Counters);

void BM_StoreWrite(benchmark::State& state) {
    // Registered with one iteration per repetition, so every sample opens the same file again and
    // times the first write on a new connection. The opening is not timed, and the table grows by
    // one row per sample.
    Database database((desktop().dir / "store_bench.db").string());
    const std::vector<std::string> applications = {"Code", "firefox", "xterm"};
    for (auto _ : state) {
        const auto start = Clock::now();
        database.save_speech(UTTERANCE, applications);
        state.SetIterationTime(seconds_since(start));
    }
}

// Shared by the two snapshot benchmarks, which differ in the source they pass. Creating the
// tracker is left out of the time.
void snapshot_bench(benchmark::State& state, platform::AppTracker::LinuxSource source) {
    if (!desktop().available) {
        state.SkipWithError("needs a display");
        return;
    }
    platform::AppTracker tracker("linux", source);
    std::size_t names = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        names = tracker.get_all_open_applications().size();
        state.SetIterationTime(seconds_since(start));
    }
    // The number of names found, so that the two sources can be compared by result as well as by
    // time.
    state.counters["names"] = static_cast<double>(names);
}

void BM_Snapshot(benchmark::State& state) {
    snapshot_bench(state, platform::AppTracker::LinuxSource::native_first);
}
void BM_SnapshotViaCommands(benchmark::State& state) {
    snapshot_bench(state, platform::AppTracker::LinuxSource::commands);
}

void BM_FirstKeyEvent(benchmark::State& state) {
    if (!desktop().available) {
        state.SkipWithError("needs a display");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        // The time covers the whole call for the six letters up to its return. They go to the
        // focused target window.
        desktop().input->type_text("Please");
        state.SetIterationTime(seconds_since(start));
    }
}

// Passes every request on to the real input and notes when the first typing request was made
// and when it returned.
class TimedInput : public platform::InputSynthesizer {
  public:
    explicit TimedInput(std::shared_ptr<platform::InputSynthesizer> real)
        : real_(std::move(real)) {}
    void type_text(const std::string& utf8) override {
        const auto asked = Clock::now();
        real_->type_text(utf8);
        // Later requests pass through without touching the times. Resetting first_key is enough to
        // record again, since both values are written together.
        if (!first_key) {
            first_key_asked = asked;
            first_key = Clock::now();
        }
    }
    void press_key(const std::string& name) override { real_->press_key(name); }
    void press_copy() override { real_->press_copy(); }
    void scroll(int amount) override { real_->scroll(amount); }

    std::optional<Clock::time_point> first_key_asked;
    std::optional<Clock::time_point> first_key;

  private:
    std::shared_ptr<platform::InputSynthesizer> real_;
};

// The real snapshot, timed.
class TimedSnapshot : public platform::AppSnapshot {
  public:
    // Each call overwrites both times, so they describe the latest snapshot.
    // BM_RecognizedToFirstKey reads them after delivering a result.
    std::vector<std::string> get_all_open_applications() override {
        started = Clock::now();
        auto names = real_.get_all_open_applications();
        ended = Clock::now();
        return names;
    }
    Clock::time_point started;
    Clock::time_point ended;

  private:
    platform::AppTracker real_;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_RecognizedToFirstKey(benchmark::State& state) {
    if (!desktop().available) {
        state.SkipWithError("needs a display");
        return;
    }
    config::set_speech_key("bench-key");
    // The speech service is replaced by a fake that hands over the result on demand, and the
    // clipboard by another. The snapshot, the store and the key events are real. The input and the
    // snapshot are also kept here under their own types, so their times can be read.
    auto factory = std::make_shared<test::FakeSpeechFactory>();
    auto input = std::make_shared<TimedInput>(desktop().input);
    SpeechRecognizerDeps deps;
    deps.speech_factory = factory;
    deps.input = input;
    auto snapshot = std::make_shared<TimedSnapshot>();
    deps.app_tracker = snapshot;
    deps.clipboard = std::make_shared<test::FakeClipboard>();
    deps.sleep = [](std::chrono::milliseconds) {};  // the pauses come after the first key
    deps.db_path = (desktop().dir / "session_bench.db").string();
    SpeechRecognizer session([](const std::string&) {}, deps);
    session.start();
    for (auto _ : state) {
        input->first_key.reset();
        const auto start = Clock::now();
        // The times are read directly after this call, so the session has to have typed its first
        // text before deliver returns.
        factory->last().deliver(UTTERANCE);
        // If nothing was typed, the current time stands in for both values and key_ms comes out as
        // 0.
        const auto first_key = input->first_key.value_or(Clock::now());
        const auto asked = input->first_key_asked.value_or(first_key);
        state.SetIterationTime(std::chrono::duration<double>(first_key - start).count());
        // The parts, in milliseconds: the command check, the snapshot, the store write with the
        // counters, and the first key event.
        state.counters["check_ms"] = ms(snapshot->started - start);
        // The four parts share their end points and so add up to the iteration time. With the
        // start at 0, the snapshot from 1 to 5, the request at 7 and its return at 9 ms, they are
        // 1 + 4 + 2 + 2 = 9.
        state.counters["snapshot_ms"] = ms(snapshot->ended - snapshot->started);
        state.counters["store_ms"] = ms(asked - snapshot->ended);
        state.counters["key_ms"] = ms(first_key - asked);
    }
    session.stop();
}

// Takes its own copy of the values because it sorts them.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest position: 100 values at 0.9 give 89.1, so index 89, the 90th smallest.
    // With 5 values 3.6 becomes index 4, which is the largest. p has to lie between 0 and 1.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Statistics are computed over repetitions, not iterations, so each repetition runs one iteration
// and counts as one sample. The functions registered here have to call SetIterationTime, because
// manual timing ignores the clock of the library.
void register_sampled(const char* name, void (*fn)(benchmark::State&), int samples) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(samples)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
        });
}

}  // namespace
}  // namespace zuxa

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Has to come before the registrations, which depend on whether the desktop is available, and
    // before the store benchmark, which needs the folder.
    zuxa::set_up_desktop();
    zuxa::register_sampled("BM_StoreWrite", zuxa::BM_StoreWrite, 100);
    if (zuxa::desktop().available) {
        zuxa::register_sampled("BM_Snapshot", zuxa::BM_Snapshot, 50);
        zuxa::register_sampled("BM_SnapshotViaCommands", zuxa::BM_SnapshotViaCommands, 5);
        zuxa::register_sampled("BM_FirstKeyEvent", zuxa::BM_FirstKeyEvent, 100);
        zuxa::register_sampled("BM_RecognizedToFirstKey", zuxa::BM_RecognizedToFirstKey, 100);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // After the last benchmark, because it closes the windows and deletes the folder with the
    // databases.
    zuxa::tear_down_desktop();
    return 0;
}
