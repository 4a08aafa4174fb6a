// Seeds a database and saves a picture of each part of the details window:
//   details_screenshots [folder]     (default /tmp/zuxa-shots)
// Run it under the private desktop (scripts/test-desktop) or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QCalendarWidget>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <iostream>

#include "store/database.h"
#include "ui/details/actions_pane.h"
#include "ui/details/date_picker.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_window.h"
#include "ui/details/records_pane.h"
#include "ui/details/summary_pane.h"

namespace {

using zuxa::testing::DetailsSeed;

// The clock of the main window's "datetime" icon.
QPixmap clock_icon() {
    // QPixmap needs a running application object, which is why main() calls this only after it has
    // built the QApplication.
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1));
    // The 12 by 12 circle starting at (3, 3) has its middle at (9, 9), the point where both hands
    // begin. The small filled dot from (8, 8) covers that joint.
    p.drawEllipse(QRect(3, 3, 12, 12));
    p.drawLine(9, 9, 9, 6);
    p.drawLine(9, 9, 12, 9);
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(8, 8, 2, 2));
    return pixmap;
}

// Handling one event can post another, such as a layout request that leads to a repaint, so the
// queue is worked through twenty times. The 10 ms limit ends a round that keeps finding events; an
// empty queue ends it at once.
void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Settles first so that pending layouts are in the picture. A failed save is printed and the run
// goes on, so the exit code stays 0 and the printed lines are the only sign of it.
void save(QWidget* widget, const QString& path) {
    settle();
    if (widget->grab().save(path))
        std::cout << "saved " << path.toStdString() << std::endl;
    else
        std::cout << "could not save " << path.toStdString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zuxa-shots");
    QDir().mkpath(folder);
    QTemporaryDir dir;
    // The database lives in a temporary folder that goes away at the end of main(). The store is
    // declared later and therefore closes first.
    const std::string path = dir.filePath(QStringLiteral("zuxa.db")).toStdString();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Gives a UTC time as the text the store's rows hold. If now is 12:00:00, utc(65) is 11:58:55
    // on the same day.
    const auto utc = [&](int secs_ago) {
        return now.addSecs(-secs_ago).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    };
    {
        // The inner block closes the seeding connection before the window's own Database opens the
        // file.
        DetailsSeed seed(path);
        seed.begin();
        // Counting down inserts the oldest first: item 40 is 40000 s old, a little over eleven
        // hours, and item 1 is 1000 s old.
        for (int i = 40; i >= 1; --i)
            seed.add_task("Follow up item number " + std::to_string(i), std::nullopt,
                          utc(i * 1000));
        // A title and a description long enough to wrap or be cut. The last argument links the
        // task to speech log id 1, a row that is added further down in the same transaction.
        seed.add_task(
            "Prepare the quarterly budget review with finance and collect the numbers "
            "from every team before the meeting on Friday morning",
            std::string("Gather last quarter's spending per team, compare it with the "
                        "plan, and write down the three largest differences with a "
                        "short reason for each one so that the meeting can focus on them."),
            utc(4000), "Finance", "high", false, 1);
        seed.add_task("Plan Q3 Budget", std::nullopt, utc(65), "AI", "low", true, 2);
        // Tags in both texts, so that the picture shows whether they are drawn as typed or read as
        // markup.
        seed.add_task("<b>x</b> & <i>markup stays text</i>", std::string("<a href='y'>link</a>"),
                      utc(30), "Research", "medium", false, 3);
        // i % 3 + 1 spreads the actions over speech log ids 1 to 3: item 12 gets 1, item 11 gets 3
        // and item 10 gets 2.
        for (int i = 12; i >= 1; --i)
            seed.add_action("Action item " + std::to_string(i), "todo", false, utc(i * 100),
                            i % 3 + 1);
        seed.add_action("Send the budget draft to finance", "done", true, utc(50), 1);
        seed.add_action("Book a room for the review", "snoozed", false, utc(40), 2);
        seed.add_action(
            "A very long action title that goes on and on to show that it stays on "
            "one line and is cut at the badges",
            "todo", false, utc(20), 3);
        // Speech rows are stamped in local time, unlike the tasks and actions above, which use
        // UTC.
        const QDateTime local = QDateTime::currentDateTime();
        for (int i = 30; i >= 1; --i) {
            // Every fourth utterance has no application, the odd ones have three and the remaining
            // even ones have one. The literal 000 after zzz pads the milliseconds to six digits,
            // as in 09:12:30.123000.
            seed.add_speech("Utterance " + std::to_string(i) +
                                ": remind me to call the bank about "
                                "the transfer and ask whether the fee can be waived this time",
                            i % 4 == 0 ? std::nullopt
                                       : std::optional<std::string>(
                                             i % 2 ? "Code, Firefox, Terminal" : "Slack"),
                            local.addSecs(-i * 600)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz000"))
                                .toStdString());
        }
        for (int i = 12; i >= 1; --i) {
            // These stamps carry no fraction, so both forms are on show. At 7000 s apart the
            // oldest note lies 84000 s back, over 23 hours, while the utterances cover only the
            // last five.
            seed.add_speech("Note " + std::to_string(i) +
                                ": the budget for the team lunch at Café Zoë goes to finance",
                            std::optional<std::string>("Slack"),
                            local.addSecs(-i * 7000)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                .toStdString());
        }
        // Without this, closing the connection at the end of the block would roll all the rows
        // back.
        seed.commit();
    }
    zuxa::Database store(path);
    zuxa::DetailsContext context;
    context.store = &store;
    context.datetime_icon = clock_icon();
    auto* window = zuxa::open_details_screen(context, QRect(0, 0, 400, 650), QSize(1920, 1080));
    save(window, folder + QStringLiteral("/summary.png"));
    window->summary()->load_task_page(3);
    save(window, folder + QStringLiteral("/summary_page3.png"));
    window->summary()->load_task_page(1);
    // Row 1 is taken from the page that was loaded last, so page 1 has to be loaded before this
    // call.
    window->summary()->show_task_detail(window->summary()->task_rows().at(1));
    save(window, folder + QStringLiteral("/summary_detail.png"));
    window->summary()->show_task_list();
    window->switch_tab(QStringLiteral("action"));
    save(window, folder + QStringLiteral("/task.png"));
    window->actions()->load_action_page(3);
    save(window, folder + QStringLiteral("/task_page3.png"));
    window->switch_tab(QStringLiteral("logs"));
    save(window, folder + QStringLiteral("/speech.png"));
    window->records()->load_log_page(2);
    save(window, folder + QStringLiteral("/speech_page2.png"));
    zuxa::DatePicker* picker = window->open_calendar();
    save(picker, folder + QStringLiteral("/date_picker.png"));
    picker->close();
    // A search in each tab, typed as a user would and applied after the pause.
    const auto search = [&](const QString& tab, const QString& words, const QString& name) {
        window->switch_tab(tab);
        window->search_field()->setText(words);
        QDeadlineTimer deadline(3000);
        // The window takes typed words over only after a pause, and search_text() shows when it
        // has. After 3 s the picture is taken in any case.
        while (window->search_text() != words && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        save(window, folder + name);
    };
    search(QStringLiteral("task"), QStringLiteral("budg"), QStringLiteral("/search_summary.png"));
    search(QStringLiteral("action"), QStringLiteral("budget"), QStringLiteral("/search_task.png"));
    // Both words occur in the twelve notes, one of them there as "Café" with its accent. Ten rows
    // fit on a page, so the second page would hold the last two notes.
    search(QStringLiteral("logs"), QStringLiteral("cafe budget"),
           QStringLiteral("/search_speech.png"));
    window->records()->load_log_page(2);
    save(window, folder + QStringLiteral("/search_speech_page2.png"));
    window->close();
    settle();
    return 0;
}
