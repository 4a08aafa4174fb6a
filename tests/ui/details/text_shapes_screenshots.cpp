// Seeds a database with texts of awkward shapes (unbroken words, one very wide badge, a 20 MB
// description) and saves pictures of the details window showing them:
//   text_shapes_screenshots [folder]     (default /tmp/zuxa-shots)
// Run it under the private desktop (scripts/test-desktop) or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <iostream>

#include "store/database.h"
#include "ui/details/actions_pane.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_window.h"
#include "ui/details/records_pane.h"
#include "ui/details/summary_pane.h"

namespace {

using zuxa::testing::DetailsSeed;

void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The clock starts after settling, so waiting for events does not count. The time covers drawing
// the widget as well as encoding and writing the picture.
void save(QWidget* widget, const QString& path) {
    settle();
    QElapsedTimer timer;
    timer.start();
    const bool saved = widget->grab().save(path);
    std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << " ("
              << timer.elapsed() << " ms to draw)" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zuxa-shots");
    QDir().mkpath(folder);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("zuxa.db")).toStdString();
    // One time for every task and action, five minutes ago, so the times cannot decide their order
    // in the lists.
    const std::string created = QDateTime::currentDateTimeUtc()
                                    .addSecs(-300)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                    .toStdString();
    // 229 characters without a single space: 35 of address, 120 times a, 14 of file name and
    // query, and 60 times z. Wrapping at spaces alone cannot fit it into the window.
    const std::string url = "https://example.com/very/long/path/" + std::string(120, 'a') +
                            "/index.html?q=" + std::string(60, 'z');
    // Grows by a phrase of 33 bytes until it reaches 20 << 20, which is 20971520; the last phrase
    // carries it to 20971533.
    std::string huge;
    while (huge.size() < (20u << 20)) huge += "twenty megabytes of model output ";
    {
        DetailsSeed seed(path);
        seed.begin();
        // The speech goes in first because the task and the two actions below refer to it by the
        // number returned here. Its second text is the very wide badge, 200 letters without a
        // break.
        const std::int64_t log =
            seed.add_speech("open " + url + " and read it", "Code, " + std::string(200, 'F'),
                            "2025-03-14 09:12:30");
        seed.add_task("Huge answer", huge, created, "Work", "low");
        seed.add_task("Plain task next to a wide one", std::nullopt, created);
        seed.add_task("Wide category", std::nullopt, created,
                      "A category that the model made far too long " + std::string(80, 'C'));
        // The long text starting with urgent- stands where the first task has "low", so that this
        // badge is stretched as well as the title and the description.
        seed.add_task(url, "Read " + url + " and /home/user/" + std::string(150, 'p') + ".txt",
                      created, "Research", "urgent-" + std::string(200, 'U'), false, log);
        seed.add_action("Call the bank about the transfer fee", "todo", false, created, log);
        seed.add_action(url, "done", true, created, log);
        seed.commit();
    }
    zuxa::Database store(path);
    zuxa::DetailsContext context;
    context.store = &store;
    auto* window = zuxa::open_details_screen(context, QRect(0, 0, 400, 650), QSize(1920, 1080));
    save(window, folder + QStringLiteral("/shapes_summary.png"));
    // The pictures count on the order of the rows: the task added last, with the long address, at
    // the front, and the huge one, added first, at the back.
    window->summary()->show_task_detail(window->summary()->task_rows().at(0));
    save(window, folder + QStringLiteral("/shapes_detail_url.png"));
    window->summary()->show_task_list();
    window->summary()->show_task_detail(window->summary()->task_rows().back());
    save(window, folder + QStringLiteral("/shapes_detail_20mb.png"));
    window->summary()->show_task_list();
    window->switch_tab(QStringLiteral("action"));
    save(window, folder + QStringLiteral("/shapes_task.png"));
    // Only the width changes, to see the same long title wrapped in less room.
    window->resize(330, window->height());
    save(window, folder + QStringLiteral("/shapes_task_narrow.png"));
    window->resize(550, window->height());
    window->switch_tab(QStringLiteral("logs"));
    save(window, folder + QStringLiteral("/shapes_speech.png"));
    window->close();
    // Deleted by hand while the store is alive, since the window's context points to it and the
    // store goes when main returns.
    delete window;
    settle();
    return 0;
}
