// Pictures of the details window as a reader meets it: right-to-left texts, a long list scrolled
// half way, a search across days, the narrowest window, the empty lists, a long action title and
// the date picker over its window:
//   review_screenshots [folder]     (default /tmp/zuxa-review)
// Run it under the private desktop (scripts/test-desktop): the picker's picture is of the whole
// screen, so that it shows where the window manager put it.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>
#include <iostream>

#include "store/database.h"
#include "ui/details/actions_pane.h"
#include "ui/details/date_picker.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_window.h"
#include "ui/details/records_pane.h"
#include "ui/details/scroll_area.h"
#include "ui/details/summary_pane.h"

namespace {

using zuxa::testing::DetailsSeed;

// Each round handles what is waiting for at most 10 ms and returns at once when the queue is
// empty, so 20 rounds take about 200 ms at the longest and often far less. Several rounds are
// needed because handling one event can post others, such as a layout followed by a repaint.
void settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The picture is drawn by the widget itself, so it comes out whole even if another window covers
// it. Settling first lets a pending layout finish. A failed save is only printed; the program goes
// on and its exit code stays 0.
void save(QWidget* widget, const QString& path) {
    settle();
    const bool saved = widget->grab().save(path);
    std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
}

// Window id 0 stands for the whole screen, so the picture also has what the window manager adds.
// It settles twice as long as save, since another process takes part in the result. Without a
// primary screen nothing is grabbed and the failure is printed.
void save_screen(const QString& path) {
    settle(40);
    QScreen* screen = QGuiApplication::primaryScreen();
    const bool saved = screen && screen->grabWindow(0).save(path);
    std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
}

// The window takes over the typed words some time after the field changes, so this runs events
// until search_text has caught up. After 3 seconds it gives up without a message, and the next
// picture shows whatever is there.
void search(zuxa::DetailsWindow* window, const QString& words) {
    window->search_field()->setText(words);
    QDeadlineTimer deadline(3000);
    while (window->search_text() != words && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

const char* const ARABIC = "مرحبا بالعالم. هذه ملاحظة عن الاجتماع القادم مع فريق المبيعات.";
// Latin words, digits, a time and hyphens inside right-to-left text, so that one line changes
// direction several times.
const char* const HEBREW = "שלום 123 world, הפגישה ב-15:30 עם Dana ו-2 אנשים.";
const char* const LATIN = "Call the bank about the transfer on Friday.";

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zuxa-review");
    QDir().mkpath(folder);
    // The folder is deleted with everything in it when this object goes. It is declared before
    // both stores, so they are destroyed, and their files let go, first.
    QTemporaryDir dir;
    const std::string full = dir.filePath(QStringLiteral("full.db")).toStdString();
    const std::string empty = dir.filePath(QStringLiteral("empty.db")).toStdString();
    // Read once, so that all the ages below count from the same moment: utc(300) is five minutes
    // before it. Tasks and actions get UTC times, speech gets local ones.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto utc = [&](int secs_ago) {
        return now.addSecs(-secs_ago).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    };
    const QDateTime local = QDateTime::currentDateTime();
    // Joins a local date to a time given as text: local_at(1, "18:30:00") is yesterday at half
    // past six in the evening. The time is not checked, so it has to be written as HH:mm:ss.
    const auto local_at = [&](int days_ago, const char* time) {
        return (local.date().addDays(-days_ago).toString(QStringLiteral("yyyy-MM-dd ")) +
                QLatin1String(time))
            .toStdString();
    };
    {
        // The seed has a block of its own, so that it is destroyed before the store opens the same
        // file.
        DetailsSeed seed(full);
        seed.begin();
        // Counts down so that the oldest task goes in first: number 40 is 40000 seconds old,
        // number 1 is 1000. Together they make the list longer than the window.
        for (int i = 40; i >= 1; --i)
            seed.add_task("Follow up item number " + std::to_string(i), std::nullopt,
                          utc(1000 * i));
        // These three are newer than the forty above, and the Arabic one is the newest. The
        // right-to-left detail picture takes row 0 and counts on finding it there.
        seed.add_task(LATIN, std::string(LATIN), utc(300), "Work");
        seed.add_task(HEBREW, std::string(HEBREW), utc(200), "עבודה");
        seed.add_task(ARABIC, std::string(ARABIC) + "\n" + LATIN, utc(100), "عمل");
        seed.add_action(
            "Prepare the quarterly budget review with finance and collect the numbers from every "
            "team before the meeting on Friday",
            "todo", false, utc(90));
        seed.add_action("Book a room for the review", "snoozed", false, utc(80));
        // Three days of speech, the newest last (as dictation saves them).
        seed.add_speech("book the flight to Berlin", std::string("Firefox"),
                        local_at(3, "09:15:00"));
        seed.add_speech("read the chapter of the book", std::nullopt, local_at(2, "17:52:00"));
        // Six records one minute apart, from 10:00:00 to 10:05:00 yesterday.
        for (int i = 0; i < 6; ++i) {
            const QString time = QTime(10, i).toString(QStringLiteral("HH:mm:ss"));
            seed.add_speech("notes on the budget, part " + std::to_string(i), std::string("Code"),
                            local_at(1, time.toLatin1().constData()));
        }
        seed.add_speech("return the library book", std::string("Slack"), local_at(1, "18:30:00"));
        seed.add_speech(ARABIC, std::nullopt, local_at(0, "02:08:50"));
        seed.add_speech(HEBREW, std::string("Code"), local_at(0, "02:09:10"));
        // One record a minute, with the hour carried over by hand: i = 0 gives 03:00:00, i = 59
        // gives 03:59:00 and i = 74 gives 04:14:00. They follow the two records from shortly after
        // two, so the day stays in order.
        for (int i = 0; i < 75; ++i) {
            const QString time = QTime(3 + i / 60, i % 60).toString(QStringLiteral("HH:mm:ss"));
            seed.add_speech("dictated line " + std::to_string(i), std::string("Code, Terminal"),
                            local_at(0, time.toLatin1().constData()));
        }
        seed.commit();
    }
    { DetailsSeed seed(empty); }

    zuxa::Database store(full);
    zuxa::DetailsContext context;
    // The context keeps a plain pointer, so the store must live for as long as the window uses it.
    context.store = &store;
    auto* window = zuxa::open_details_screen(context, QRect(0, 0, 400, 650), QSize(1920, 1080));
    settle();

    // Right to left: cards, the detail, the records.
    save(window, folder + QStringLiteral("/rtl_cards.png"));
    window->summary()->show_task_detail(window->summary()->task_rows().at(0));
    save(window, folder + QStringLiteral("/rtl_detail.png"));
    window->summary()->show_task_list();
    window->switch_tab(QStringLiteral("logs"));
    zuxa::ScrollArea* records = window->records()->list_area();
    // The scroll bar's range is known only once the new tab has been laid out; without this, half
    // of the maximum could be half of nothing.
    settle();
    save(window, folder + QStringLiteral("/records_unfiltered.png"));
    records->verticalScrollBar()->setValue(records->verticalScrollBar()->maximum() / 2);
    save(window, folder + QStringLiteral("/records_scrolled.png"));
    window->records()->load_log_page(8);
    records->verticalScrollBar()->setValue(records->verticalScrollBar()->maximum() / 2);
    save(window, folder + QStringLiteral("/records_days_scrolled.png"));

    // Tab switches and the narrowest window, with long bars.
    window->resize(100, 450);
    settle();
    // The width read back is what the window really took when asked for 100 pixels. It is printed
    // below beside the width after the tab switches, so a tab whose contents push the window wider
    // shows up as two different numbers.
    const int narrowest = window->width();
    window->load_task_page(1);
    window->switch_tab(QStringLiteral("logs"));
    window->records()->load_log_page(5);
    save(window, folder + QStringLiteral("/narrow_speech.png"));
    window->switch_tab(QStringLiteral("task"));
    save(window, folder + QStringLiteral("/narrow_summary.png"));
    std::cout << "narrowest " << narrowest << ", after tabs " << window->width() << std::endl;
    window->resize(550, 450);
    window->switch_tab(QStringLiteral("logs"));
    settle();

    // A picked day, then a search for a word of other days.
    window->open_calendar()->on_date_selected(local.date().addDays(-1));
    save(window, folder + QStringLiteral("/day_picked.png"));
    // The picked day, yesterday, has one record with this word, the library book. The flight and
    // the chapter are two and three days back or more, so they appear only if the search reaches
    // past the picked day.
    search(window, QStringLiteral("book"));
    save(window, folder + QStringLiteral("/day_search_book.png"));
    // No seeded text has this word, so the picture shows a search without results.
    search(window, QStringLiteral("zebra"));
    save(window, folder + QStringLiteral("/day_search_nothing.png"));
    // Empties the field, so that the actions are pictured without a leftover search.
    search(window, QString());

    // The long action title.
    window->switch_tab(QStringLiteral("action"));
    save(window, folder + QStringLiteral("/action_long_title.png"));

    // The picker over its window, as the window manager shows it.
    zuxa::DatePicker* picker = window->open_calendar();
    QDeadlineTimer mapped(3000);
    // windowHandle is null until a widget has a native window, so this loop needs open_calendar to
    // have shown the picker already. It waits up to 3 seconds for the picker to be on screen, as a
    // whole-screen picture taken earlier would lack it.
    while (!picker->windowHandle()->isExposed() && !mapped.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    save_screen(folder + QStringLiteral("/picker_over_window.png"));
    picker->close();

    // Empty lists.
    zuxa::Database empty_store(empty);
    zuxa::DetailsContext empty_context;
    empty_context.store = &empty_store;
    auto* bare =
        zuxa::open_details_screen(empty_context, QRect(700, 0, 400, 650), QSize(1920, 1080));
    settle();
    save(bare, folder + QStringLiteral("/empty_summary.png"));
    bare->switch_tab(QStringLiteral("action"));
    save(bare, folder + QStringLiteral("/empty_task.png"));
    search(bare, QStringLiteral("zebra"));
    save(bare, folder + QStringLiteral("/empty_task_search.png"));
    // The search word stays in the field, so this tab too is pictured with a search over an empty
    // list.
    bare->switch_tab(QStringLiteral("logs"));
    save(bare, folder + QStringLiteral("/empty_speech_search.png"));
    // Both windows close, and their events run, while the two stores still exist; the stores go
    // only when main returns.
    bare->close();
    window->close();
    settle();
    return 0;
}
