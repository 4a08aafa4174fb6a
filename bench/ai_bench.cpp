// What is ours in a run, without the model: building the prompt from 1,000 rows, and parsing and
// storing an answer of 10 tasks with 50 action items (incl. marking the 1,000 rows); and the
// scheduler thread's CPU use while it waits for the next slot.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/ai_processor.h"
#include "ai/openai/openai_client.h"
#include "ai/time_text.h"
#include "store/database.h"

namespace {

using namespace zuxa;
namespace fs = std::filesystem;

// Answers at once with a fixed text: the request itself is not what is measured.
class CannedClient : public ai::ChatClient {
  public:
    explicit CannedClient(std::string answer) : answer_(std::move(answer)) {}
    std::optional<std::string> create_chat_completion(const ai::ChatRequest&) override {
        return answer_;
    }
    void cancel() override {}
    void reset() override {}

  private:
    std::string answer_;
};

// Builds 10 topics with 5 actions each, so one answer yields 10 tasks and 50 action items; the
// indices in the titles keep them distinct.
std::string ten_tasks_fifty_items() {
    nlohmann::json tasks = nlohmann::json::array();
    for (int t = 0; t < 10; ++t) {
        nlohmann::json items = nlohmann::json::array();
        for (int a = 0; a < 5; ++a) {
            items.push_back({{"title", "Action " + std::to_string(t) + "." + std::to_string(a)},
                             {"due_date", "Nov 9"}});
        }
        tasks.push_back({{"title", "Topic " + std::to_string(t)},
                         {"description", std::string(400, 'd')},
                         {"priority", "medium"},
                         {"status", "pending"},
                         {"category", "Work"},
                         {"due_date", nullptr},
                         {"action_items", items}});
    }
    // The JSON goes inside a Markdown code fence, so the parser is timed on a fenced answer rather
    // than on bare JSON.
    return "```json\n" + tasks.dump(2) + "\n```";
}

AIProcessor::LogRows thousand_rows(int count = 1000) {
    AIProcessor::LogRows rows;
    for (int i = 0; i < count; ++i) {
        char ts[40];
        // One row every 10 s from 09:00:00: i / 360 counts the hours, i / 6 the minutes and i * 10
        // the seconds. Row 999 gets 11:46:30, so 1,000 rows stay inside the 9 to 12 o'clock window
        // the benchmarks pass; from i = 1080 on they would leave it.
        std::snprintf(ts, sizeof ts, "2026-05-10 %02d:%02d:%02d.123456", 9 + i / 360, (i / 6) % 60,
                      (i * 10) % 60);
        // Ids start at 1, and each third row, beginning with the first, has no application, so
        // both forms of the field occur.
        rows.push_back({i + 1,
                        "utterance number " + std::to_string(i) +
                            " about fixing the build and calling the dentist",
                        i % 3 ? std::optional<std::string>("Editor, Terminal, Chat") : std::nullopt,
                        ts});
    }
    return rows;
}

// The folder is named after the process id, so parallel runs don't share files. A file left under
// that name is removed first, because the library may call a benchmark function several times and
// each call builds its own Database.
fs::path temp_db(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("zuxa-ai-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path p = dir / name;
    fs::remove(p);
    return p;
}

void BM_BuildPrompt1000Rows(benchmark::State& state) {
    Database db(temp_db("prompt.db").string());
    AIProcessorOptions o;
    o.api_key = "";
    AIProcessor ai(
        db, [](const std::string&) {}, o);
    // Rows and time bounds are made before the loop, so only the prompt building is timed.
    const auto rows = thousand_rows();
    const LocalTime start = time_text::make_local(2026, 5, 10, 9);
    const LocalTime end = time_text::make_local(2026, 5, 10, 12);
    for (auto _ : state) benchmark::DoNotOptimize(ai._generate_prompt_for_group(rows, start, end));
}
BENCHMARK(BM_BuildPrompt1000Rows)->Unit(benchmark::kMillisecond);

void BM_ParseAnswerOnly(benchmark::State& state) {
    Database db(temp_db("parse.db").string());
    AIProcessorOptions o;
    o.api_key = "";
    AIProcessor ai(
        db, [](const std::string&) {}, o);
    const std::string answer = ten_tasks_fifty_items();
    for (auto _ : state) benchmark::DoNotOptimize(ai._parse_ai_response_group(answer));
}
BENCHMARK(BM_ParseAnswerOnly)->Unit(benchmark::kMillisecond);

// One whole group: prompt, canned answer, parse, 10 task and 50 action inserts, and one mark per
// row (range(0) rows). With 1 row the figure is the parse-and-store part alone.
void BM_ProcessGroup10Tasks50Actions(benchmark::State& state) {
    const std::string path = temp_db("group.db").string();
    Database db(path);
    AIProcessorOptions o;
    o.api_key = "bench";
    const std::string answer = ten_tasks_fifty_items();
    // The factory ignores its argument and gives each client its own copy of the answer, so the
    // group runs without a network.
    o.client_factory = [answer](const std::string&) {
        return std::make_unique<CannedClient>(answer);
    };
    AIProcessor ai(
        db, [](const std::string&) {}, o);
    const auto rows = thousand_rows(static_cast<int>(state.range(0)));
    const LocalTime start = time_text::make_local(2026, 5, 10, 9);
    const LocalTime end = time_text::make_local(2026, 5, 10, 12);
    for (auto _ : state) {
        // A group that fails marks the run as an error, so a broken path can't pass as a fast one.
        if (!ai.process_log_group(rows, start, end)) state.SkipWithError("group failed");
    }
}
// Each pass inserts into the same database, so the fixed count bounds its growth: five passes add
// 50 tasks and 250 actions.
BENCHMARK(BM_ProcessGroup10Tasks50Actions)
    ->ArgName("rows")
    ->Arg(1)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// User plus system time of the whole process, all threads together. The caller takes a difference
// while its own thread sleeps, so the result is an upper bound for the scheduler thread.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void scheduler_idle_cpu() {
    Database db(temp_db("idle.db").string());
    AIProcessorOptions o;
    o.api_key = "bench";
    openai::OpenAIClientOptions client;
    client.base_url = "http://127.0.0.1:9/v1";  // nothing listens; no slot is due in the window
    o.client_factory = openai::OpenAIClient::factory(client);
    std::atomic<int> reports{0};
    AIProcessor ai(
        db, [&](const std::string&) { ++reports; }, o);
    ai.start_scheduler();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past its first pass
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // Wall time is measured around this sleep rather than taken as 5 s, since sleep_for may
    // overrun.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto stop0 = std::chrono::steady_clock::now();
    ai.stop_scheduler();
    const double stop_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop0).count();
    std::printf(
        "scheduler waiting: process CPU %.3f ms over %.1f s of real time (%.5f %% of one "
        "core); stop_scheduler returned in %.2f ms\n",
        cpu * 1e3, wall, 100.0 * cpu / wall, stop_ms);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Called outside the library, so it runs whatever benchmark filter was given, and after the
    // benchmarks, whose work would otherwise count in the process-wide CPU time.
    scheduler_idle_cpu();
    std::error_code ec;
    // The folder name must match the one temp_db builds. The error_code overload keeps a failed
    // removal from throwing at the end of a run.
    fs::remove_all(fs::temp_directory_path() / ("zuxa-ai-bench-" + std::to_string(getpid())), ec);
    return 0;
}
