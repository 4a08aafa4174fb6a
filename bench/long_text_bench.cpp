// How a huge task text behaves in the details window: the whole-text layout rate, the time the
// detail view holds the window thread when it opens, and the longest event-loop turn while the
// rest is laid out in slices:
//   QT_QPA_PLATFORM=offscreen build/bench/long_text_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "store/database.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_window.h"
#include "ui/details/summary_pane.h"
#include "ui/details/task_detail_view.h"
#include "ui/details/wrapped_label.h"
#include "ui/details/wrapped_text_layout.h"

namespace {

std::string words_of(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "the model answered with far too much text ";
    return text;
}

void BM_LayoutWhole(benchmark::State& state) {
    const QString text = QString::fromStdString(words_of(std::size_t(state.range(0)) << 20));
    for (auto _ : state) {
        zuxa::WrappedTextLayout layout;
        layout.reset(&text, zuxa::dejavu_font(9), 456);
        layout.advance(text.size() + 1);
        benchmark::DoNotOptimize(layout.height());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// Opening the detail view of a task whose description is range(0) MB: "open_ms" is how long the
// call holds the window thread, "longest_turn_ms" the longest gap between two timer ticks while
// the rest is laid out, "done_ms" until the text is laid out whole.
void BM_DetailView(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("zuxa.db")).toStdString();
    {
        zuxa::testing::DetailsSeed seed(path);
        seed.add_task("Huge answer", words_of(std::size_t(state.range(0)) << 20),
                      "2025-03-14 14:00:00");
    }
    zuxa::Database store(path);
    zuxa::DetailsContext context;
    context.store = &store;
    double open_ms = 0, longest_ms = 0, done_ms = 0;
    for (auto _ : state) {
        auto* window = zuxa::open_details_screen(context, QRect(0, 0, 400, 650), QSize(1920, 1080));
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        window->summary()->show_task_detail(window->summary()->task_rows().at(0));
        open_ms = clock.nsecsElapsed() / 1e6;
        auto* label = window->summary()->detail_view()->findChild<zuxa::WrappedLabel*>(
            QStringLiteral("detail_description"));
        QTimer tick;
        qint64 last = clock.nsecsElapsed();
        double longest = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, (now - last) / 1e6);
            last = now;
        });
        tick.start(1);
        while (!label->layout_done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        done_ms = clock.nsecsElapsed() / 1e6;
        longest_ms = longest;
        delete window;
    }
    state.counters["open_ms"] = open_ms;
    state.counters["longest_turn_ms"] = longest_ms;
    state.counters["done_ms"] = done_ms;
}

}  // namespace

BENCHMARK(BM_LayoutWhole)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DetailView)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
