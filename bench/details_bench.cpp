// Time to load a page of each details-window tab, a full page of cards each time, over a store
// of 100,000 speech records, 10,000 tasks and 10,000 actions; a search of each tab until its
// answer is shown; and the store reads alone, through Database (a connection per call) and
// through the reader the window keeps (Database::Reader):
//   QT_QPA_PLATFORM=offscreen build/details_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "store/database.h"
#include "store/database_reader.h"
#include "ui/details/actions_pane.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_window.h"
#include "ui/details/paged_list_pane.h"
#include "ui/details/records_pane.h"
#include "ui/details/summary_pane.h"

namespace {

constexpr int RECORDS = 100'000;
constexpr int TASKS = 10'000;
constexpr int ACTIONS = 10'000;

// Members are destroyed in reverse order, so store goes before dir deletes the folder that holds
// its file. The window gets only a raw pointer to store through its context.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<zuxa::Database> store;
    zuxa::DetailsWindow* window = nullptr;

    Fixture() {
        const std::string path = dir.filePath(QStringLiteral("zuxa.db")).toStdString();
        {
            // The seed lives only in this block, so it is gone before store opens the same file;
            // begin and commit enclose all 120,000 inserts.
            zuxa::testing::DetailsSeed seed(path);
            seed.begin();
            const QDateTime base(QDate(2025, 1, 1), QTime(8, 0, 0), QTimeZone::utc());
            for (int i = 0; i < RECORDS; ++i) {
                // Records stand 37 s apart, so the last comes about 43 days after the first; each
                // fifth has no application. The format's trailing 000 is literal text that fills
                // the milliseconds up to six digits, as in 08:00:37.000000 for i = 1.
                seed.add_speech(
                    "utterance number " + std::to_string(i) +
                        " with a few more words to make it a realistic sentence",
                    i % 5 ? std::optional<std::string>("Code, Firefox, Terminal") : std::nullopt,
                    base.addSecs(i * 37)
                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz000"))
                        .toStdString());
            }
            for (int i = 0; i < TASKS; ++i) {
                const std::string created = base.addSecs(i * 60)
                                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                .toStdString();
                // The remainders mix the rows: task 6 has no description and is low, task 7 has
                // one, is high and has its flag set. The last argument gives three neighbours the
                // same number, here 3 for tasks 6 to 8.
                seed.add_task("Task " + std::to_string(i) + " about the quarterly planning review",
                              i % 3 ? std::optional<std::string>(
                                          "Collect the numbers of every team and compare them "
                                          "with the plan before the meeting.")
                                    : std::nullopt,
                              created, "Work", i % 2 ? "high" : "low", i % 7 == 0, i / 3 + 1);
            }
            for (int i = 0; i < ACTIONS; ++i) {
                const std::string created = base.addSecs(i * 60)
                                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                .toStdString();
                seed.add_action("Action " + std::to_string(i) + " follow up with the team", "todo",
                                false, created, i / 3 + 1);
            }
            seed.commit();
        }
        store = std::make_unique<zuxa::Database>(path);
        zuxa::DetailsContext context;
        context.store = store.get();
        // Area and screen size are passed as constants instead of being read from the machine's
        // display; the events left from opening are handled before any timing starts.
        window = zuxa::open_details_screen(context, QRect(0, 0, 400, 650), QSize(1920, 1080));
        QCoreApplication::processEvents();
    }
};

// Built on the first call and shared by all benchmarks, so the seeding is paid once. That call
// needs a live QApplication, and each benchmark makes it before its loop, which keeps the seeding
// out of the timing.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_TaskPage(benchmark::State& state) {
    auto* summary = fixture().window->summary();
    const int page = static_cast<int>(state.range(0));
    for (auto _ : state) {
        summary->load_task_page(page);
        // Handling the pending events belongs to the timed part, so layout and other work posted
        // for the new page counts too.
        QCoreApplication::processEvents();
    }
    state.counters["cards"] = static_cast<double>(summary->task_rows().size());
}

void BM_ActionPage(benchmark::State& state) {
    auto* actions = fixture().window->actions();
    const int page = static_cast<int>(state.range(0));
    for (auto _ : state) {
        actions->load_action_page(page);
        QCoreApplication::processEvents();
    }
    state.counters["cards"] = static_cast<double>(actions->action_rows().size());
}

void BM_RecordPage(benchmark::State& state) {
    auto* records = fixture().window->records();
    const int page = static_cast<int>(state.range(0));
    for (auto _ : state) {
        records->load_log_page(page);
        QCoreApplication::processEvents();
    }
    state.counters["page"] = records->page_state().current_page;
}

// A search of one tab, from the request to the shown answer. state.range(0): the tab
// (0 tasks, 1 actions, 2 records); state.range(1): 0 a word in every row, 1 a word in one.
void BM_SearchPage(benchmark::State& state) {
    zuxa::DetailsWindow* window = fixture().window;
    zuxa::PagedListPane* panes[] = {window->summary(), window->actions(), window->records()};
    zuxa::PagedListPane* pane = panes[state.range(0)];
    static const char* const words[][2] = {
        {"quarterly", "task 5000 "}, {"follow", "action 5000 "}, {"utterance", "number 50000 "}};
    // The tab number picks both the pane and the row of words, so the two tables must keep the
    // same order. Arguments (2, 1) search the records for "number 50000 ", which stands only in
    // the text with i = 50,000; (2, 0) takes "utterance", which stands in all 100,000.
    const std::string search = words[state.range(0)][state.range(1)];
    for (auto _ : state) {
        pane->set_search_text(search);
        // The answer may come after this call returns. The wait below sleeps until an event
        // arrives and ends once searching() turns false, so the whole search is timed.
        pane->load_page(1);
        while (pane->searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The window is shared, so the search text is taken back before another run uses this tab.
    pane->set_search_text("");
    state.counters["total"] = static_cast<double>(pane->page_state().total_count);
    state.SetLabel(search);
}

// The store reads alone, to tell them from the widget work. state.range(1): 0 through
// Database, a connection per call; 1 through the window's kind of reader, which keeps one.
void BM_StoreReads(benchmark::State& state) {
    zuxa::Database& store = *fixture().store;
    zuxa::Database::Reader reader(store);
    const int which = static_cast<int>(state.range(0));
    const bool kept = state.range(1) != 0;
    for (auto _ : state) {
        // Choosing the read inside the timed loop costs a few integer comparisons, little beside a
        // store read. Case 2 has no branch here, so the pair (2, 1) would time an empty pass;
        // store_read_args leaves it out.
        if (kept) {
            if (which == 0) benchmark::DoNotOptimize(reader.get_tasks_paginated(500, 10));
            if (which == 1) benchmark::DoNotOptimize(reader.get_actions_paginated(1000, 4));
            if (which == 3) benchmark::DoNotOptimize(reader.get_speech_paginated(5000, 10));
            if (which == 4)
                benchmark::DoNotOptimize(reader.get_task_priorities({1000, 1001, 1002, 9}));
            if (which == 5)
                benchmark::DoNotOptimize(
                    reader.get_speech_paginated(1, 10, std::nullopt, "utterance"));
            if (which == 6)
                benchmark::DoNotOptimize(reader.get_tasks_paginated(1, 10, "quarterly"));
        } else {
            if (which == 0) benchmark::DoNotOptimize(store.get_tasks_paginated(500, 10));
            if (which == 1) benchmark::DoNotOptimize(store.get_actions_paginated(1000, 4));
            if (which == 2) benchmark::DoNotOptimize(store.get_all_tasks());
            if (which == 3) benchmark::DoNotOptimize(store.get_speech_paginated(5000, 10));
            if (which == 4)
                benchmark::DoNotOptimize(store.get_task_priorities({1000, 1001, 1002, 9}));
            if (which == 5)
                benchmark::DoNotOptimize(
                    store.get_speech_paginated(1, 10, std::nullopt, "utterance"));
            if (which == 6) benchmark::DoNotOptimize(store.get_tasks_paginated(1, 10, "quarterly"));
        }
    }
    // Indexed by which, so the order must follow the case numbers above; a new case needs a name
    // here and a wider range in store_read_args.
    static const char* const names[] = {"get_tasks_paginated",
                                        "get_actions_paginated",
                                        "get_all_tasks",
                                        "get_speech_paginated",
                                        "get_task_priorities",
                                        "get_speech_paginated(\"utterance\")",
                                        "get_tasks_paginated(\"quarterly\")"};
    state.SetLabel(std::string(names[which]) + (kept ? ", kept connection" : ", per call"));
}

// Seven reads per call and six through the kept reader make 13 runs.
void store_read_args(benchmark::internal::Benchmark* b) {
    for (int which = 0; which <= 6; ++which) {
        b->Args({which, 0});
        if (which != 2) b->Args({which, 1});  // get_all_tasks is no paged read
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StoreReads)->Apply(store_read_args);
BENCHMARK(BM_TaskPage)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionPage)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordPage)->Arg(1)->Arg(5000)->Unit(benchmark::kMillisecond);
// Three tabs by two words make six runs. By default the library goes by the main thread's CPU
// time, which leaves out the time spent asleep waiting for an answer, hence real time here.
BENCHMARK(BM_SearchPage)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A value set
    // by the caller stays, so the run can also use a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
