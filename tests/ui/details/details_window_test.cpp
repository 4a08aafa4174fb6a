// The details window over a real SQLite file seeded by each test, on the offscreen platform.
#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <map>

#include "store/database.h"
#include "support/accessible_walk.h"
#include "support/qt_wait.h"
#include "ui/details/action_card.h"
#include "ui/details/actions_pane.h"
#include "ui/details/badge_label.h"
#include "ui/details/date_picker.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_window.h"
#include "ui/details/paged_list_pane.h"
#include "ui/details/pagination_bar.h"
#include "ui/details/record_card.h"
#include "ui/details/records_pane.h"
#include "ui/details/scroll_area.h"
#include "ui/details/summary_pane.h"
#include "ui/details/task_card.h"
#include "ui/details/task_detail_view.h"
#include "ui/kit/rounded_button.h"
#include "ui/kit/tooltip.h"

// Readable failures: a QString prints as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace zuxa {
namespace {

using namespace std::chrono_literals;
using testing::DetailsSeed;

// Fixed clock: 2025-03-14 15:00:00 UTC, shown at UTC+2.
const QDateTime NOW(QDate(2025, 3, 14), QTime(15, 0, 0), QTimeZone::utc());

// The bar's controls left to right: "[n]" for the current page, "(off)" after a disabled button.
std::string describe_bar(PaginationBar* bar) {
    // Controls are taken in the order the bar reports them, so one string checks texts, order,
    // current page and enabled state together. Hidden controls are described too, and a control
    // that is neither a push button nor a label adds nothing. A bar without controls gives an
    // empty string.
    QStringList parts;
    for (QWidget* control : bar->controls()) {
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QString text = button->text();
            if (button->objectName() == QStringLiteral("current_page"))
                text = QStringLiteral("[%1]").arg(text);
            // Added after the brackets, so a disabled current page 2 would read "[2](off)".
            if (!button->isEnabled()) text += QStringLiteral("(off)");
            parts << text;
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            parts << label->text();
        }
    }
    return parts.join(QStringLiteral(" | ")).toStdString();
}

// QColor::name() gives "#rrggbb" in lower case, so the expected colours in the tests have to be
// written in lower case too.
QString text_color(QLabel* label) {
    return label->palette().color(QPalette::WindowText).name();
}

// Finds widgets by class and object name at any depth below the area's inner widget. The search
// doesn't look at visibility: whatever is still parented there counts. A count taken right after a
// page load therefore also checks that the rows of the page before are gone. Tests that index into
// the result rely on it following the list from top to bottom.
template <typename T>
QList<T*> rows_of(ScrollArea* area, const char* name) {
    QList<T*> result;
    for (T* w : area->inner()->findChildren<T*>(QString::fromLatin1(name))) result << w;
    return result;
}

// The label texts in the order rows_of finds them. No match gives an empty list, which tests
// compare against to show that a message or pill is absent.
QStringList texts_of(ScrollArea* area, const char* name) {
    QStringList texts;
    for (QLabel* label : rows_of<QLabel>(area, name)) texts << label->text();
    return texts;
}

// Each test gets a fresh database file in its own temporary directory. Rows go in through seed_,
// while the windows read the same file through store_. Seeding comes before open() or before the
// page load that should show the rows. Windows hold a raw pointer to store_, so TearDown has to
// delete them before the members are destroyed.
class DetailsWindowTest : public ::testing::Test {
  protected:
    // If the directory could not be made, the fatal assertion ends SetUp and GoogleTest skips the
    // test body. TearDown still runs then, and finds windows_ empty.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("zuxa.db")).toStdString();
        seed_ = std::make_unique<DetailsSeed>(path_);
        store_ = std::make_unique<Database>(path_);
    }
    // Windows that have already deleted themselves after close() have a null QPointer and are
    // skipped, so none is deleted twice. A window that was closed but whose deferred deletion is
    // still pending is deleted here; Qt drops events posted to a destroyed object.
    void TearDown() override {
        for (auto& window : windows_)
            if (window) delete window.data();
    }

    // Fixed clock and zone make every expected text exact. NOW is 17:00 in the context's zone, so
    // "today" is 2025-03-14 in both. Task times are stored in UTC and shown two hours later (14:54
    // becomes 04:54 PM), whereas speech times are shown as stored. The icons and next_digest keep
    // their defaults; tests that need them set them on their own copy.
    DetailsContext context() {
        DetailsContext ctx;
        ctx.store = store_.get();
        ctx.now = [] { return NOW; };
        ctx.time_zone = QTimeZone(2 * 3600);
        return ctx;
    }

    // Opens a window on whatever store_ points to at this moment, and registers it for TearDown. A
    // test that replaces store_ has to do so before calling this, because the context carries the
    // bare pointer.
    DetailsWindow* open() {
        auto* window = open_details_screen(context(), QRect(0, 0, 400, 650), QSize(1920, 1080));
        windows_.push_back(window);
        return window;
    }

    // n tasks, the newest first: "Task 1" is created last.
    void seed_tasks(int n) {
        // One transaction around the whole loop, as the tests seed up to 95 tasks. With n equal to
        // 0 the loop doesn't run and the transaction is empty.
        seed_->begin();
        // Counts down so that rows are inserted in rising time order: for n = 3, Task 3 gets
        // 14:57:00, Task 2 14:58:00 and Task 1 14:59:00. Insertion order and creation time then
        // agree, and the newest task has the smallest number.
        for (int i = n; i >= 1; --i) {
            const QString created =
                NOW.addSecs(-60 * i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            seed_->add_task("Task " + std::to_string(i), "Description " + std::to_string(i),
                            created.toStdString());
        }
        seed_->commit();
    }

    // n actions, "Action 1" newest; returns their ids in newest-first order.
    std::vector<std::int64_t> seed_actions(int n, const std::string& status = "todo",
                                           bool completed = false) {
        // Sized up front because the loop fills it from the back: ids[0] belongs to Action 1, the
        // newest, and ids[8] to Action 9. With four actions a page, ids[4 * (p - 1)] is the first
        // action of page p. Unlike seed_tasks this opens no transaction of its own.
        std::vector<std::int64_t> ids(n);
        for (int i = n; i >= 1; --i) {
            const QString created =
                NOW.addSecs(-60 * i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            ids[i - 1] = seed_->add_action("Action " + std::to_string(i), status, completed,
                                           created.toStdString());
        }
        return ids;
    }

    // Members are destroyed in reverse order of declaration, so store_ and seed_ let go of the
    // file before the directory that holds it is removed. Keep dir_ first.
    QTemporaryDir dir_;
    std::string path_;
    std::unique_ptr<DetailsSeed> seed_;
    std::unique_ptr<Database> store_;
    // QPointer, because a window may delete itself after close(); the entry then turns null
    // instead of dangling.
    std::vector<QPointer<DetailsWindow>> windows_;
};

// Two windows are opened side by side to show that each call makes a new one and that closing the
// first leaves the second alone.
TEST_F(DetailsWindowTest, OpensAsAnIndependentSpeechRecordsWindow) {
    DetailsWindow* first = open();
    DetailsWindow* second = open();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Speech Records"));
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(550, 450));
    EXPECT_EQ(first->selected_tab(), QStringLiteral("task"));
    // 15:00 UTC is 17:00 in the window's zone, still the 14th.
    EXPECT_EQ(first->date_label()->text(), QStringLiteral("2025-03-14"));
    // Without icons the header shows the glyphs.
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("logo"))->text(), QStringLiteral("🧠"));
    EXPECT_EQ(first->clock_control()->text(), QStringLiteral("🕐"));
    // The position is taken back after the window manager's first placement.
    first->move(5, 5);
    // The x of 420 lies 20 pixels beyond the 400-pixel-wide rectangle that open() passes in. The
    // window was just moved away, so reaching this point needs a placement step that runs from the
    // event loop; hence the wait.
    EXPECT_TRUE(test::wait_until_events([&] { return first->pos() == QPoint(420, 0); }));

    QPointer<DetailsWindow> closed = first;
    first->close();
    // Pumping events by hand outside exec() does not deliver DeferredDelete events, so the
    // predicate sends them itself. Without that line the closed window would never be destroyed
    // and the wait would time out.
    EXPECT_TRUE(test::wait_until_events([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed.isNull();
    }));
    EXPECT_TRUE(second->isVisible());
}

// On every tab, a screen reader finds each control with a name, a role and a press action, and
// pressing it does what a click does.
TEST_F(DetailsWindowTest, EveryClickableIsNamedAndPressableByAssistiveTools) {
    // Eleven tasks make two pages, ten and one, so that both the next and the previous button have
    // somewhere to go. Twelve actions make three pages of four, and action_ids[0] is the id of
    // Action 1.
    seed_tasks(11);
    const auto action_ids = seed_actions(12);
    DetailsWindow* window = open();
    window->show();
    // Checks every control shown now; returns the one named `name` (if any).
    const auto check_shown = [&](const char* where, std::vector<QWidget*> extra = {}) {
        // The tree and the widget list are a snapshot of what is shown at this moment. A page load
        // or tab change can replace rows and buttons, so the test calls check_shown again after
        // each press and looks names up in the new result.
        const auto tree = test::accessible_tree(window);
        std::vector<QWidget*> clickables = test::clickable_widgets(window);
        // Widgets the caller names itself are held to the same checks, even if clickable_widgets
        // does not list them.
        clickables.insert(clickables.end(), extra.begin(), extra.end());
        EXPECT_GE(clickables.size(), 4u) << where;  // at least the clock and the three tabs
        for (QWidget* widget : clickables)
            for (const std::string& fault : test::accessibility_faults(widget, tree))
                ADD_FAILURE() << where << ": " << fault;
        // The finder keeps copies of the tree and the list, so it outlives this call. It returns
        // the first widget whose accessible name matches exactly, or null, which press then
        // reports.
        return std::function<QWidget*(const QString&)>(
            [tree, clickables](const QString& name) -> QWidget* {
                for (QWidget* widget : clickables)
                    if (tree.count(widget) && tree.at(widget)->text(QAccessible::Name) == name)
                        return widget;
                return static_cast<QWidget*>(nullptr);
            });
    };
    // Presses through the accessibility interface instead of a mouse event, then waits up to five
    // seconds for the effect, since the action need not have finished when the press returns. The
    // assertion on a null widget leaves this lambda but not the test, so the later steps still run
    // and report.
    const auto press = [](QWidget* widget, const char* what, const std::function<bool()>& done) {
        ASSERT_NE(widget, nullptr) << what;
        EXPECT_TRUE(test::accessible_press(widget)) << what;
        EXPECT_TRUE(QTest::qWaitFor(done, 5000)) << what;
        // New rows and buttons are shown by a queued call.
        QCoreApplication::processEvents();
    };

    SummaryPane* summary = window->summary();
    auto find = check_shown("tasks");
    // Tab captions differ from the tab keys used elsewhere: SUMMARY is the key "task", TASK is
    // "action" and SPEECH is "logs".
    press(find(QStringLiteral("SPEECH")), "SPEECH", [&] { return window->records()->isVisible(); });
    find = check_shown("speech records");
    press(find(QStringLiteral("SUMMARY")), "SUMMARY", [&] { return summary->isVisible(); });
    find = check_shown("tasks again");
    press(find(QStringLiteral("Next page")), "Next page",
          [&] { return summary->page_state().current_page == 2; });
    find = check_shown("tasks, page 2");
    press(find(QStringLiteral("Previous page")), "Previous page",
          [&] { return summary->page_state().current_page == 1; });
    find = check_shown("tasks, page 1");
    press(find(QStringLiteral("Task 1")), "the card of Task 1",
          [&] { return summary->detail_shown(); });
    // Taken from the detail view and handed to check_shown as an extra, so its name, role and
    // press action are checked with the rest.
    auto* back = summary->detail_view()->findChild<RoundedButton*>(QStringLiteral("back_button"));
    find = check_shown("task detail", {back});
    press(find(QStringLiteral("Back")), "Back", [&] { return !summary->detail_shown(); });

    press(find(QStringLiteral("TASK")), "TASK", [&] { return window->actions()->isVisible(); });
    find = check_shown("actions");
    // The check box answers to the title of its action. The effect is read from the database, as
    // the pair of status and completed flag, so a tick that changed just the widget would not
    // pass.
    press(find(QStringLiteral("Action 1")), "the check box of Action 1", [&] {
        return seed_->action_state(action_ids[0]) == std::make_pair(std::string("done"), 1);
    });
    find = check_shown("actions after a tick");
    press(find(QStringLiteral("Select Date")), "Select Date",
          [&] { return window->findChild<DatePicker*>(QStringLiteral("date_picker")) != nullptr; });
}

// Hover and press are sent straight to the label, so the test doesn't depend on where the pointer
// is on the offscreen platform.
TEST_F(DetailsWindowTest, ClockControlShowsItsTooltipAndOpensThePicker) {
    DetailsWindow* window = open();
    QLabel* clock = window->clock_control();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(clock, &enter);
    // The tooltip is the project's own label, found through current_tooltip, and not Qt's built-in
    // one; its text can be read at once, without a hover delay.
    auto* tip = qobject_cast<QLabel*>(current_tooltip(clock));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("Select Date"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(clock, &leave);

    // The press alone has to open the picker; no release is sent. The picker is then looked up as
    // a child of the window, right after sendEvent returns.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), clock->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(clock, &press);
    auto* picker = window->findChild<DatePicker*>(QStringLiteral("date_picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Select Date"));
    // With no day picked yet the calendar starts on the date of the injected clock, not on the
    // machine's date.
    EXPECT_EQ(picker->calendar()->selectedDate(), QDate(2025, 3, 14));
}

// Pages hold ten tasks. The bar runs from the next button on the left to the previous button and
// the page text on the right. Page numbers are a window of up to two pages either side of the
// current one, plus the first and last page, with "..." for a gap.
TEST_F(DetailsWindowTest, TaskListPagesAndBar) {
    struct Case {
        int tasks;
        int page;
        int cards;
        std::string bar;  // empty: hidden
    };
    // Ten tasks fill exactly one page, so the bar stays hidden; the eleventh brings it out with
    // one card on page 2. For page 5 of 10 the window is 3 to 7, with gaps on both sides. For page
    // 1 it is cut to 1 to 3, with one gap before 10.
    const Case cases[] = {
        {0, 1, 0, ""},
        {10, 1, 10, ""},
        {11, 2, 1, "Next →(off) | 1 | [2] | ← Prev | Page 2 of 2 (11 total)"},
        {95, 5, 10,
         "Next → | 1 | ... | 3 | 4 | [5] | 6 | 7 | ... | 10 | ← Prev | Page 5 of 10 (95 total)"},
        {95, 1, 10, "Next → | [1] | 2 | 3 | ... | 10 | ← Prev(off) | Page 1 of 10 (95 total)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tasks);
        // Cases share one database, so the rows of the case before have to go first. Otherwise the
        // totals in the bar text would add up: 10 tasks and then 11 would read as 21.
        seed_->exec("DELETE FROM tasks");
        seed_tasks(c.tasks);
        DetailsWindow* window = open();
        // open() has already loaded a page; this asks for the one under test and replaces its
        // rows.
        window->load_task_page(c.page);
        SummaryPane* summary = window->summary();
        EXPECT_EQ(rows_of<TaskCard>(summary->list_area(), "task_card").size(), c.cards);
        // The hidden bar is checked by isHidden(), which asks whether the widget itself was
        // hidden, independent of whether its parents are on screen.
        if (c.bar.empty()) {
            EXPECT_TRUE(summary->pagination()->isHidden());
        } else {
            EXPECT_FALSE(summary->pagination()->isHidden());
            EXPECT_EQ(describe_bar(summary->pagination()), c.bar);
        }
        EXPECT_EQ(summary->list_area()->offset(), 0);
        // Closes the window before its rows are deleted from the database by the next case.
        window->close();
    }
}

// Follows real clicks: the last page, one back, one forward. Each load may rebuild the bar, so the
// helper looks for the button anew each time.
TEST_F(DetailsWindowTest, PageButtonsLoadTheirPages) {
    seed_tasks(95);
    DetailsWindow* window = open();
    SummaryPane* summary = window->summary();
    auto click = [&](const QString& text) {
        for (QWidget* control : summary->pagination()->controls())
            if (auto* b = qobject_cast<QPushButton*>(control); b && b->text() == text) {
                // Returns straight after the click. The click loads a page and may replace the
                // controls, so the loop must not go on using them.
                b->click();
                return;
            }
        FAIL() << text.toStdString();
    };
    // The button "10" is there from page 1 on, because the bar shows the last page beyond the gap.
    click(QStringLiteral("10"));
    EXPECT_EQ(summary->page_state().current_page, 10);
    // 95 tasks leave 95 - 90 = 5 for page 10.
    EXPECT_EQ(texts_of(summary->list_area(), "task_title").size(), 5);
    click(QStringLiteral("← Prev"));
    EXPECT_EQ(summary->page_state().current_page, 9);
    click(QStringLiteral("Next →"));
    EXPECT_EQ(summary->page_state().current_page, 10);
    // On the last page the number window 8 to 12 is cut to 8 to 10. There is no second gap and the
    // next button is disabled.
    EXPECT_EQ(describe_bar(summary->pagination()),
              "Next →(off) | 1 | ... | 8 | 9 | [10] | ← Prev | Page 10 of 10 (95 total)");
}

// One task has no description and an overlong title; the other is completed and has markup in
// every text. Together they cover both colour sets, the shortening and the rule that user text is
// shown literally.
TEST_F(DetailsWindowTest, TaskCardShowsBadgesShortenedTextsAndPlainText) {
    const std::string sixteen =
        "one two three four five six seven eight nine ten eleven twelve "
        "thirteen fourteen fifteen sixteen";
    // No description at all (nullopt), unlike the blank one tested with the detail view. The card
    // has to fill in a text of its own.
    seed_->add_task(sixteen, std::nullopt, "2025-03-14 14:54:10", "AI");
    seed_->add_task("<b>x</b>", std::string("<i>desc</i> &amp;"), "2025-03-14 14:55:00",
                    "<u>cat</u>", "high", true);
    DetailsWindow* window = open();
    ScrollArea* list = window->summary()->list_area();
    const auto cards = rows_of<TaskCard>(list, "task_card");
    // The size is asserted before indexing. The markup task was created at 14:55:00, after
    // 14:54:10, so it comes first.
    ASSERT_EQ(cards.size(), 2);

    TaskCard* markup = cards[0];
    auto* title = markup->findChild<QLabel*>(QStringLiteral("task_title"));
    auto* description = markup->findChild<QLabel*>(QStringLiteral("task_description"));
    EXPECT_EQ(title->text(), QStringLiteral("<b>x</b>"));
    // Plain text format matters as much as the text: text() would return the same string for a
    // label that renders the tags.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(description->text(), QStringLiteral("<i>desc</i> &amp;"));
    EXPECT_EQ(description->textFormat(), Qt::PlainText);
    EXPECT_EQ(markup->findChild<BadgeLabel*>(QStringLiteral("category_badge"))->text(),
              QStringLiteral("<u>cat</u>"));
    // Completed colours.
    EXPECT_EQ(text_color(title), QStringLiteral("#7f8c8d"));
    EXPECT_EQ(text_color(description), QStringLiteral("#5a6268"));

    TaskCard* plain = cards[1];
    // Fifteen words are kept and "..." follows without a space; the sixteenth word is dropped.
    EXPECT_EQ(plain->findChild<QLabel*>(QStringLiteral("task_title"))->text(),
              QStringLiteral("one two three four five six seven eight nine ten eleven twelve "
                             "thirteen fourteen fifteen..."));
    EXPECT_EQ(text_color(plain->findChild<QLabel*>(QStringLiteral("task_title"))),
              QStringLiteral("#ffffff"));
    EXPECT_EQ(text_color(plain->findChild<QLabel*>(QStringLiteral("task_description"))),
              QStringLiteral("#bdc3c7"));
    // For a missing description the card makes a text from the title, starting with "When working
    // on" and the title's first words.
    EXPECT_TRUE(plain->findChild<QLabel*>(QStringLiteral("task_description"))
                    ->text()
                    .startsWith(QStringLiteral("When working on one two three")));
    auto* category = plain->findChild<BadgeLabel*>(QStringLiteral("category_badge"));
    EXPECT_EQ(category->text(), QStringLiteral("AI"));
    EXPECT_EQ(category->width(), 40);
    // The stored 14:54:10 is UTC; two hours on it is 16:54, shown on the 12-hour clock without
    // seconds.
    EXPECT_EQ(plain->findChild<BadgeLabel*>(QStringLiteral("time_badge"))->text(),
              QStringLiteral("04:54 PM"));
    // The age runs from creation to the injected clock: 15:00:00 minus 14:54:10 is 5 minutes 50
    // seconds.
    EXPECT_EQ(plain->findChild<BadgeLabel*>(QStringLiteral("age_badge"))->text(),
              QStringLiteral("5m 50s"));
}

// Covers the way into the detail view by a press inside a card and the way back, with the list's
// page kept in between.
TEST_F(DetailsWindowTest, CardClickOpensTheDetailAndBackKeepsTheList) {
    // Eleven tasks and the one below make twelve: ten on page 1 and two on page 2, which the last
    // check counts.
    seed_tasks(11);
    // Forty words are well past the fifteen a card's title keeps, so the detail view is shown to
    // use the stored title and not the card's text. The trailing space in it is compared as well.
    std::string forty;
    for (int i = 1; i <= 40; ++i) forty += "word" + std::to_string(i) + " ";
    // A description of white space alone. The detail view treats it as missing and shows its own
    // message, while the card shows it unchanged. Created at 14:59:59, it is newer than Task 1 at
    // 14:59:00 and so heads the list.
    seed_->add_task(forty, std::string(" \n  "), "2025-03-14 14:59:59", "Research");
    DetailsWindow* window = open();
    SummaryPane* summary = window->summary();
    window->load_task_page(1);
    auto cards = rows_of<TaskCard>(summary->list_area(), "task_card");
    ASSERT_FALSE(cards.empty());
    // A press on the description (not the card itself) opens the detail.
    auto* description = cards[0]->findChild<QLabel*>(QStringLiteral("task_description"));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2),
                      description->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Sent to the label inside the card, so the card has to react to presses on its children as
    // well as on itself.
    QApplication::sendEvent(description, &press);
    ASSERT_TRUE(summary->detail_shown());
    // The widget around the list is what gets hidden; the list and its cards stay alive. That is
    // why the description label from before can still be read further down.
    EXPECT_TRUE(summary->list_area()->parentWidget()->isHidden());
    TaskDetailView* detail = summary->detail_view();
    EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("detail_title"))->text(),
              QString::fromStdString(forty));
    EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("detail_description"))->text(),
              QStringLiteral("No description available for this task."));
    EXPECT_EQ(detail->findChild<BadgeLabel*>(QStringLiteral("detail_category"))->text(),
              QStringLiteral("Research"));
    // The card keeps the white space as its description.
    EXPECT_EQ(description->text(), QStringLiteral(" \n  "));

    // Other tabs and back: the detail stays until "← Back".
    window->switch_tab(QStringLiteral("action"));
    window->switch_tab(QStringLiteral("task"));
    EXPECT_TRUE(summary->detail_shown());

    // Loads another page while the detail is open, then shows a task of that page. Going back must
    // land on page 2, not on the page where the first detail was opened.
    summary->load_task_page(2);
    summary->show_task_detail(summary->task_rows().front());
    auto* back = detail->findChild<QLabel*>(QStringLiteral("back_button"));
    ASSERT_NE(back, nullptr);
    QMouseEvent back_press(QEvent::MouseButtonPress, QPointF(2, 2),
                           back->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
    // As with the card, the press by itself is enough; no release follows.
    QApplication::sendEvent(back, &back_press);
    EXPECT_FALSE(summary->detail_shown());
    EXPECT_EQ(summary->page_state().current_page, 2);
    // Page 2 holds 12 - 10 = 2 tasks.
    EXPECT_EQ(rows_of<TaskCard>(summary->list_area(), "task_card").size(), 2);
}

// Actions come four to a page. Their bar has bare "<" and ">" and no page text, and it differs
// from the summary's in that it is not hidden when there is just one page.
TEST_F(DetailsWindowTest, ActionPagesAndCentredBar) {
    struct Case {
        int actions;
        int cards;
        std::string bar;
    };
    const Case cases[] = {
        {0, 0, ""},
        {4, 4, ""},
        {5, 4, "<(off) | [1] | 2 | >"},
    };
    // Each case starts from an empty actions table and its own window, so the counts depend on
    // this case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actions);
        seed_->exec("DELETE FROM actions");
        seed_actions(c.actions);
        DetailsWindow* window = open();
        window->switch_tab(QStringLiteral("action"));
        ActionsPane* actions = window->actions();
        EXPECT_EQ(rows_of<ActionCard>(actions->list_area(), "action_card").size(), c.cards);
        // With a single page the bar has no controls and describes as an empty string, although
        // the bar widget itself is not hidden, as the next check shows.
        EXPECT_EQ(describe_bar(actions->pagination()), c.bar);
        EXPECT_FALSE(actions->pagination()->isHidden());
        // The message appears for zero actions; in the other cases the list must hold no such
        // label, hence the empty list.
        EXPECT_EQ(
            texts_of(actions->list_area(), "empty_text"),
            c.actions == 0
                ? QStringList{QStringLiteral("No actions yet: they come with the next digest")}
                : QStringList{});
        window->close();
    }
}

// Ticking, unticking and clicking the selected tab all go back to page 1, which is why each part
// starts by loading page 3 again.
TEST_F(DetailsWindowTest, TickingStoresDoneAndReloadsPageOne) {
    // Ten actions in pages of four put the last two on page 3: indexes 8 and 9 of ids, which are
    // Action 9 and Action 10.
    const auto ids = seed_actions(10);
    DetailsWindow* window = open();
    ActionsPane* actions = window->actions();
    window->switch_tab(QStringLiteral("action"));
    actions->load_action_page(3);
    auto cards = rows_of<ActionCard>(actions->list_area(), "action_card");
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->action().id, ids[8]);
    cards[0]->checkbox()->click();
    // Read back without waiting, so the change has to be in the file by the time click() returns.
    // Both the status and the completed flag are set.
    EXPECT_EQ(seed_->action_state(ids[8]), std::make_pair(std::string("done"), 1));
    EXPECT_EQ(actions->page_state().current_page, 1);

    // Clearing it again on page 3.
    actions->load_action_page(3);
    // The cards are fetched again because each load replaces them; pointers from before the tick
    // must not be used.
    cards = rows_of<ActionCard>(actions->list_area(), "action_card");
    EXPECT_TRUE(cards[0]->checkbox()->isChecked());
    cards[0]->checkbox()->click();
    EXPECT_EQ(seed_->action_state(ids[8]), std::make_pair(std::string("todo"), 0));
    EXPECT_EQ(actions->page_state().current_page, 1);

    // Clicking the selected TASK tab on page 3 shows page 1.
    actions->load_action_page(3);
    // The tab is already selected, so the click changes no tab but still reloads its list from the
    // start.
    window->tab_button(QStringLiteral("action"))->click();
    EXPECT_EQ(actions->page_state().current_page, 1);
}

TEST_F(DetailsWindowTest, SnoozeAndUnsnoozeThroughTheMenu) {
    const auto ids = seed_actions(6, "done", true);
    DetailsWindow* window = open();
    ActionsPane* actions = window->actions();
    window->switch_tab(QStringLiteral("action"));
    actions->load_action_page(2);

    // Sends a context menu event to a named child of the card and returns the menu that is open
    // afterwards, or null if the action isn't on the shown page. sendEvent returns before the menu
    // is read, so the menu has to open without running a loop of its own; otherwise the test would
    // hang here.
    auto open_menu_on = [&](std::int64_t id, const char* child) -> QMenu* {
        for (ActionCard* card : rows_of<ActionCard>(actions->list_area(), "action_card")) {
            if (card->action().id != id) continue;
            QWidget* target = card->findChild<QWidget*>(QString::fromLatin1(child));
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                    target->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(target, &event);
            return actions->open_menu();
        }
        return nullptr;
    };
    auto entries = [](QMenu* menu) {
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        return texts;
    };

    // Six actions make page 2 hold Action 5 and Action 6; ids[4] is Action 5, the first of them.
    // The event goes to a badge here and to the check box further down, so the menu is shown to
    // work from different parts of the card.
    QMenu* menu = open_menu_on(ids[4], "priority_badge");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), QStringList{QStringLiteral("Snooze")});
    // Triggers the entry itself, which runs its handler without closing the menu through a mouse
    // click.
    menu->actions().front()->trigger();
    // From done and 1 to snoozed and 0: a snoozed action does not stay completed.
    EXPECT_EQ(seed_->action_state(ids[4]), std::make_pair(std::string("snoozed"), 0));
    EXPECT_EQ(actions->page_state().current_page, 1);

    actions->load_action_page(2);
    // Snoozing reloaded the list at page 1, so page 2 is loaded again and the card found by its
    // id; the earlier card is gone.
    ActionCard* snoozed = nullptr;
    for (ActionCard* card : rows_of<ActionCard>(actions->list_area(), "action_card"))
        if (card->action().id == ids[4]) snoozed = card;
    ASSERT_NE(snoozed, nullptr);
    EXPECT_FALSE(snoozed->checkbox()->isChecked());
    auto* badge = snoozed->findChild<BadgeLabel*>(QStringLiteral("status_badge"));
    EXPECT_EQ(badge->text(), QStringLiteral("Snoozed"));
    EXPECT_EQ(badge->fill(), QStringLiteral("#d29922"));

    menu = open_menu_on(ids[4], "action_checkbox");
    ASSERT_NE(menu, nullptr);
    // The menu follows the action's status: a snoozed action gets this entry in place of "Snooze",
    // not next to it.
    EXPECT_EQ(entries(menu), QStringList{QStringLiteral("Unsnooze (Move to To Do)")});
    menu->actions().front()->trigger();
    EXPECT_EQ(seed_->action_state(ids[4]), std::make_pair(std::string("todo"), 0));
    EXPECT_EQ(actions->page_state().current_page, 1);
}

// An action has no priority of its own here; its badge takes the one of the tasks made from the
// same speech log. The last argument of add_task and add_action is that log's id.
TEST_F(DetailsWindowTest, PriorityComesFromTheNewestTaskOfTheSameLog) {
    // Log 7 has two tasks, low at 10:00 and High at 11:00. The later one wins, so the badge reads
    // HIGH. Taking the first or the lowest would give LOW.
    seed_->add_task("older", std::nullopt, "2025-03-14 10:00:00", "Work", "low", false, 7);
    seed_->add_task("newer", std::nullopt, "2025-03-14 11:00:00", "Work", "High", false, 7);
    seed_->add_task("other", std::nullopt, "2025-03-14 11:00:00", "Work", "urgent", false, 8);
    // No log to look through, so the badge falls back to MEDIUM. Log 9 below has an id but no
    // task, and gets the same fallback.
    seed_->add_action("no log", "todo", false, "2025-03-14 12:00:00");
    seed_->add_action("log 7", "todo", false, "2025-03-14 12:01:00", 7);
    seed_->add_action("log 8", "todo", false, "2025-03-14 12:02:00", 8);
    seed_->add_action("log 9", "todo", false, "2025-03-14 12:03:00", 9);
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("action"));
    // Each entry is title, badge text and fill colour, newest action first. The badge text is put
    // in upper case whatever the stored spelling. URGENT shares the fill of MEDIUM; red belongs to
    // HIGH.
    QStringList looks;
    for (ActionCard* card : rows_of<ActionCard>(window->actions()->list_area(), "action_card")) {
        auto* badge = card->findChild<BadgeLabel*>(QStringLiteral("priority_badge"));
        looks << card->findChild<QLabel*>(QStringLiteral("action_title"))->text() +
                     QLatin1Char('=') + badge->text() + QLatin1Char(' ') + badge->fill();
    }
    EXPECT_EQ(looks,
              (QStringList{
                  QStringLiteral("log 9=MEDIUM #d29922"), QStringLiteral("log 8=URGENT #d29922"),
                  QStringLiteral("log 7=HIGH #da3633"), QStringLiteral("no log=MEDIUM #d29922")}));
}

// Records come ten to a page, newest first, so page 3 of 25 holds the five oldest, 5 down to 1.
TEST_F(DetailsWindowTest, RecordsPageThreeOfTwentyFive) {
    seed_->begin();
    for (int i = 1; i <= 25; ++i) {
        // Record i is stamped i minutes after 08:00, so utterance 5 gets 08:05:00. The "000" after
        // the milliseconds is literal text that fills the fraction up to six digits.
        seed_->add_speech("utterance " + std::to_string(i), std::string("Code"),
                          QDateTime(QDate(2025, 3, 14), QTime(8, 0, 0))
                              .addSecs(i * 60)
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz000"))
                              .toStdString());
    }
    seed_->commit();
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    RecordsPane* records = window->records();
    records->load_log_page(3);
    EXPECT_EQ(texts_of(records->list_area(), "record_text"),
              (QStringList{QStringLiteral("utterance 5"), QStringLiteral("utterance 4"),
                           QStringLiteral("utterance 3"), QStringLiteral("utterance 2"),
                           QStringLiteral("utterance 1")}));
    // Shown as stored, without the fraction and without the two-hour shift that the task cards
    // apply. A shift would give 10:05:00.
    EXPECT_EQ(texts_of(records->list_area(), "record_time").front(), QStringLiteral("[08:05:00]"));
    EXPECT_EQ(records->pagination()->page_text(), QStringLiteral("Page 3 of 3 (25 total)"));
    // Three pages fit the number window completely, so the bar has no "...".
    EXPECT_EQ(describe_bar(records->pagination()),
              "Next →(off) | 1 | 2 | [3] | ← Prev | Page 3 of 3 (25 total)");
}

// Covers the pill with the app names at its length limit, the records without apps, and markup in
// the spoken text.
TEST_F(DetailsWindowTest, RecordCardsShowTimePillAndPlainText) {
    // "Code, Chromex" has 13 characters and "Code, Chrome" has 12. The pill shows up to 12 in
    // full; a longer text is cut to its first 12 with two dots behind.
    seed_->add_speech("yesterday's words", std::string("Code, Chromex"),
                      "2025-03-13 16:54:07.531200");
    seed_->add_speech("<b>today</b> & more", std::string("Code, Chrome"), "2025-03-14 09:12:30");
    // Neither a null nor an empty app list makes a pill. Four records therefore give two pills,
    // and pill indexes don't match record indexes.
    seed_->add_speech("no apps", std::nullopt, "2025-03-14 09:12:31");
    seed_->add_speech("empty apps", std::string(""), "2025-03-14 09:12:32");
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    ScrollArea* list = window->records()->list_area();
    EXPECT_EQ(texts_of(list, "record_time"),
              (QStringList{QStringLiteral("[09:12:32]"), QStringLiteral("[09:12:31]"),
                           QStringLiteral("[09:12:30]"), QStringLiteral("[16:54:07]")}));
    EXPECT_EQ(texts_of(list, "record_apps"),
              (QStringList{QStringLiteral("Code, Chrome"), QStringLiteral("Code, Chrome..")}));
    // Index 2 is the third newest record, the one of 09:12:30 with markup in its text.
    auto texts = rows_of<QLabel>(list, "record_text");
    EXPECT_EQ(texts[2]->text(), QStringLiteral("<b>today</b> & more"));
    EXPECT_EQ(texts[2]->textFormat(), Qt::PlainText);
    EXPECT_TRUE(texts[2]->wordWrap());

    // The last pill belongs to the oldest record, the one that was cut. Its tooltip has to give
    // the whole text back.
    QLabel* pill = rows_of<QLabel>(list, "record_apps").back();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(pill, &enter);
    auto* tip = qobject_cast<QLabel*>(current_tooltip(pill));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("Apps: Code, Chromex"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pill, &leave);
}

// The list's rows from top to bottom: "# heading" for a day heading, else the record's text.
QStringList record_sequence(ScrollArea* area) {
    // Walks the layout instead of using findChildren, since headings and records have to be seen
    // in the order they are laid out.
    QStringList sequence;
    for (int i = 0; i < area->rows()->count(); ++i) {
        QWidget* row = area->rows()->itemAt(i)->widget();
        // Layout items such as stretches and spacers have no widget and are left out.
        if (!row) continue;
        if (row->objectName() == QStringLiteral("day_heading"))
            sequence << QStringLiteral("# ") + qobject_cast<QLabel*>(row)->text();
        else if (auto* text = row->findChild<QLabel*>(QStringLiteral("record_text")))
            sequence << text->text();
    }
    return sequence;
}

// Records of different days never run together: each day's records are headed by their day.
TEST_F(DetailsWindowTest, RecordsOfAnotherDayAreHeadedByTheirDay) {
    // Twelve records: three of earlier days, then nine of today, inserted in time order.
    seed_->begin();
    seed_->add_speech("a week ago", std::nullopt, "2025-03-07 18:00:00");
    seed_->add_speech("monday", std::nullopt, "2025-03-10 02:08:50");
    // The last microsecond of the 13th. It has to stay under that day; rounding it to whole
    // seconds would carry it into the 14th.
    seed_->add_speech("late yesterday", std::nullopt, "2025-03-13 23:59:59.999999");
    for (int i = 0; i < 9; ++i)
        seed_->add_speech("today " + std::to_string(i), std::nullopt,
                          "2025-03-14 10:0" + std::to_string(i) + ":00");
    seed_->commit();
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    ScrollArea* list = window->records()->list_area();
    // Nine records of today and one of yesterday make up the ten of page 1. The two headings come
    // on top and do not count towards the page size.
    QStringList first_page{QStringLiteral("# Today, 2025-03-14")};
    for (int i = 8; i >= 0; --i) first_page << QStringLiteral("today %1").arg(i);
    first_page << QStringLiteral("# Yesterday, 2025-03-13") << QStringLiteral("late yesterday");
    EXPECT_EQ(record_sequence(list), first_page);
    // The next page starts with its own day.
    window->load_log_page(2);
    // Days before yesterday are headed by their weekday. The 7th is a Friday like today, so the
    // date behind the name is what tells the two apart.
    EXPECT_EQ(record_sequence(list),
              (QStringList{QStringLiteral("# Monday, 2025-03-10"), QStringLiteral("monday"),
                           QStringLiteral("# Friday, 2025-03-07"), QStringLiteral("a week ago")}));
    // The times themselves stay as they were.
    EXPECT_EQ(texts_of(list, "record_time"),
              (QStringList{QStringLiteral("[02:08:50]"), QStringLiteral("[18:00:00]")}));
}

// Follows one window through picking days while a second window on the same store stays
// unfiltered. It also covers the edges of a day and a day without records.
TEST_F(DetailsWindowTest, DayFilterIsKeptAcrossTabsAndPrivateToItsWindow) {
    // The first two records lie one microsecond apart, on either side of midnight. The filter has
    // to put them on different days, and has to accept times with six, zero or one digit of
    // fraction.
    seed_->add_speech("on the 13th", std::string("Code"), "2025-03-13 23:59:59.999999");
    seed_->add_speech("on the 14th a", std::string("Code"), "2025-03-14 00:00:00");
    seed_->add_speech("on the 14th b", std::string("Code"), "2025-03-14 12:00:00.5");
    DetailsWindow* first = open();
    DetailsWindow* second = open();

    // The picker is used from the action tab to show that picking a day doesn't change the tab.
    first->switch_tab(QStringLiteral("action"));
    QPointer<DatePicker> picker = first->open_calendar();
    ASSERT_TRUE(picker);
    QCalendarWidget* calendar = picker->calendar();
    EXPECT_EQ(calendar->maximumDate(), QDate(2025, 3, 14));
    // Later days cannot be picked: nothing changes.
    picker->on_date_selected(QDate(2025, 3, 15));
    EXPECT_FALSE(first->log_date_filter().has_value());
    EXPECT_EQ(first->date_label()->text(), QStringLiteral("2025-03-14"));

    // A click on the 13th in the calendar itself.
    auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(view, nullptr);
    // Searches the cells by the text they show, so the test does not depend on where the week
    // starts or which row the day falls in.
    QModelIndex thirteenth;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            const QModelIndex index = view->model()->index(row, column);
            if (index.data().toString() == QStringLiteral("13")) thirteenth = index;
        }
    ASSERT_TRUE(thirteenth.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(thirteenth).center());
    // The click takes effect at once: label and filter change before the picker goes away.
    EXPECT_EQ(first->date_label()->text(), QStringLiteral("2025-03-13"));
    EXPECT_EQ(first->log_date_filter(), QStringLiteral("2025-03-13"));
    EXPECT_EQ(first->selected_tab(), QStringLiteral("action"));
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());  // closes 300 ms later, not at once
    // The picker deletes itself later, and deferred deletes have to be sent by hand while pumping
    // events. The QPointer turning null is the proof.
    EXPECT_TRUE(test::wait_until_events([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return picker.isNull();
    }));

    first->switch_tab(QStringLiteral("logs"));
    EXPECT_EQ(texts_of(first->records()->list_area(), "record_text"),
              QStringList{QStringLiteral("on the 13th")});
    // Leaving the tab and returning reloads the list, and the filter must still be applied to it.
    first->switch_tab(QStringLiteral("task"));
    first->switch_tab(QStringLiteral("logs"));
    EXPECT_EQ(texts_of(first->records()->list_area(), "record_text"),
              QStringList{QStringLiteral("on the 13th")});
    EXPECT_TRUE(first->records()->pagination()->isHidden());

    // Opened before the day was picked, on the same store: it still shows all three records and
    // today's date, so the filter belongs to the window and not to the store.
    second->switch_tab(QStringLiteral("logs"));
    EXPECT_EQ(texts_of(second->records()->list_area(), "record_text").size(), 3);
    EXPECT_EQ(second->date_label()->text(), QStringLiteral("2025-03-14"));

    // Today can be picked; a day without records shows the message and no bar.
    QPointer<DatePicker> again = first->open_calendar();
    // Today as a picked day is a filter too: the label reads as it would without one, but the
    // record of the 13th is left out. The record at exactly 00:00:00 counts to the 14th.
    again->on_date_selected(QDate(2025, 3, 14));
    EXPECT_EQ(texts_of(first->records()->list_area(), "record_text"),
              (QStringList{QStringLiteral("on the 14th b"), QStringLiteral("on the 14th a")}));
    QPointer<DatePicker> empty_day = first->open_calendar();
    empty_day->on_date_selected(QDate(2025, 3, 1));
    EXPECT_EQ(texts_of(first->records()->list_area(), "empty_text"),
              QStringList{QStringLiteral("[!] No records on 2025-03-01")});
    EXPECT_TRUE(first->records()->pagination()->isHidden());
}

// One notch of a wheel is an angle of 120 and moves the list by one step. Smaller turns move
// nothing until they add up to a notch.
TEST_F(DetailsWindowTest, WheelScrollsOnlyInWholeStepsOfTheAreaUnderThePointer) {
    seed_tasks(10);
    DetailsWindow* window = open();
    ScrollArea* list = window->summary()->list_area();
    // The range exists once the cards have been laid out; before that the maximum is 0 and
    // setValue would have no effect.
    ASSERT_TRUE(test::wait_until_events([&] { return list->verticalScrollBar()->maximum() > 0; }));
    const int step = list->step();
    ASSERT_GT(step, 0);
    // Starts five steps down to leave room both ways. The assertion after it fails if the list is
    // too short for that, since the bar would have clamped the value.
    list->verticalScrollBar()->setValue(5 * step);
    ASSERT_EQ(list->offset(), 5 * step);

    // Sent to a title inside a card: it reaches the list under it.
    QLabel* row_label = nullptr;  // a title that is on screen
    // Takes the last title whose top is inside the viewport and at least ten pixels above its
    // bottom edge, so the event's point lies on a widget that is on screen.
    for (QLabel* title : rows_of<QLabel>(list, "task_title")) {
        const int y = title->mapTo(list->viewport(), QPoint(0, 0)).y();
        if (y >= 0 && y < list->viewport()->height() - 10) row_label = title;
    }
    ASSERT_NE(row_label, nullptr);
    // Delivered as a wheel event from the window system: to the widget under the pointer (a
    // title inside a card), from where Qt passes it up the parents that ignore it. (sendEvent
    // would clear the spontaneous flag, and Qt does not pass on synthesized wheel events.)
    auto wheel = [&](int delta) {
        // The empty pixel delta makes this an ordinary wheel turn that reports angles. A positive
        // delta scrolls up, towards smaller offsets.
        QWheelEvent event(QPointF(3, 3), row_label->mapToGlobal(QPointF(3, 3)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(row_label, &event);
    };
    // Half a notch: the offset stays, and a rest of 60 is kept.
    wheel(60);
    EXPECT_EQ(list->offset(), 5 * step);
    // Turning round drops that rest, so this is a whole notch down, from 5 to 6 steps. Had the
    // rest been kept, 60 - 120 = -60 would not have moved the list.
    wheel(-120);
    EXPECT_EQ(list->offset(), 6 * step);
    // Three notches in one event are three steps: 6 - 3 = 3.
    wheel(360);
    EXPECT_EQ(list->offset(), 3 * step);
    // One short of a notch, so the list stays where it is.
    wheel(-119);
    EXPECT_EQ(list->offset(), 3 * step);
    // The other lists did not move.
    EXPECT_EQ(window->records()->list_area()->offset(), 0);
}

// A touchpad's small steps add up to a notch; one that reports pixels scrolls by them.
TEST_F(DetailsWindowTest, SmallWheelStepsAddUpAndPixelDeltasScrollByPixels) {
    seed_tasks(10);
    DetailsWindow* window = open();
    ScrollArea* list = window->summary()->list_area();
    // The cases start at ten steps down, so a range beyond twenty leaves ample room either way;
    // clamping at an end would falsify the distances.
    ASSERT_TRUE(test::wait_until_events(
        [&] { return list->verticalScrollBar()->maximum() > 20 * list->step(); }));
    const int step = list->step();
    struct Event {
        int angle;
        int pixels;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        int moved;  // pixels, positive down
    };
    // Angles add up to 120 per step: three times -50 is -150, one step down with -30 left over. In
    // the turning case the first 60 is dropped and the two -60 make a whole step. Events with
    // pixels move by exactly those pixels, 25 + 7 = 32, and their angles are not added on top.
    const std::vector<Case> cases = {
        {"two half notches up", {{60, 0}, {60, 0}}, -step},
        {"four quarter notches down", {{-30, 0}, {-30, 0}, {-30, 0}, {-30, 0}}, step},
        {"fine steps: a notch and a rest", {{-50, 0}, {-50, 0}, {-50, 0}}, step},
        {"turning drops the other way's rest", {{60, 0}, {-60, 0}, {-60, 0}}, step},
        {"one notch, then a half", {{120, 0}, {60, 0}}, -step},
        {"three notches at once", {{-360, 0}}, 3 * step},
        {"pixels down", {{-15, -25}, {-15, -7}}, 32},
        {"pixels up", {{40, 13}}, -13},
        {"sideways only", {{0, 0}}, 0},
    };
    for (const Case& c : cases) {
        // A fresh area state: a notch each way leaves no rest.
        list->scroll_by_wheel_delta(120);
        // Both directions are needed. With a rest of 60 left over, the notch up makes 180, one
        // step with 60 still left; the turn down then drops it. One notch alone could leave the
        // rest in place and spoil the next case.
        list->scroll_by_wheel_delta(-120);
        // Set after the two notches, since they move the list themselves.
        list->verticalScrollBar()->setValue(10 * step);
        for (const Event& e : c.events) {
            QWheelEvent event(QPointF(3, 3), list->viewport()->mapToGlobal(QPointF(3, 3)),
                              QPoint(0, e.pixels), QPoint(0, e.angle), Qt::NoButton, Qt::NoModifier,
                              Qt::ScrollUpdate, false);
            QSpontaneKeyEvent::setSpontaneous(&event);
            QCoreApplication::instance()->notify(list->viewport(), &event);
        }
        // Measured from the starting offset; a positive result means the list moved down.
        EXPECT_EQ(list->offset() - 10 * step, c.moved) << c.name;
    }
}

// A list taller than its view shows a thin dark scroll bar; a short one none.
TEST_F(DetailsWindowTest, ScrollBarShowsWhileTheListIsTallerThanItsView) {
    // Ten task cards are taller than the list's view, two records are not. The two lists stand for
    // the two states of the scroll bar.
    seed_tasks(10);
    for (int i = 0; i < 2; ++i)
        seed_->add_speech("record " + std::to_string(i), std::nullopt, "2025-03-14 10:00:00");
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    QScrollBar* tasks = window->summary()->list_area()->verticalScrollBar();
    QScrollBar* records = window->records()->list_area()->verticalScrollBar();
    window->switch_tab(QStringLiteral("task"));
    ASSERT_TRUE(test::wait_until_events([&] { return tasks->isVisible(); }));
    EXPECT_LE(tasks->width(), ScrollArea::SCROLL_BAR_WIDTH);
    // Dark: the handle is drawn in the list's line colour, on the list's own black.
    const QImage bar = tasks->grab().toImage();
    // The list is at its top, so the handle does not reach the bottom of the bar. The lowest pixel
    // of the middle column therefore shows the background.
    EXPECT_EQ(bar.pixelColor(bar.width() / 2, bar.height() - 1).name(), QStringLiteral("#000000"));
    // Looks down the middle column for one pixel of the handle's colour, so the test does not
    // depend on the handle's position or length.
    bool handle = false;
    for (int y = 0; y < bar.height(); ++y)
        handle |= bar.pixelColor(bar.width() / 2, y).name() == QStringLiteral("#30363d");
    EXPECT_TRUE(handle);
    // The rows leave the bar its room.
    ScrollArea* area = window->summary()->list_area();
    // The bar takes its width away from the content instead of lying over it. Otherwise the right
    // edge of the cards would be covered.
    EXPECT_EQ(area->inner()->width(), area->width() - tasks->width());

    window->switch_tab(QStringLiteral("logs"));
    ASSERT_TRUE(
        test::wait_until_events([&] { return window->records()->list_area()->isVisible(); }));
    QCoreApplication::processEvents();
    // Checked after the pane is visible and pending events are done; a bar in a pane that is not
    // shown would count as invisible anyway and prove nothing.
    EXPECT_FALSE(records->isVisible());
    // Without a bar the rows get the full width, so no empty strip is left beside a short list.
    EXPECT_EQ(window->records()->list_area()->inner()->width(),
              window->records()->list_area()->width());
}

// At its narrowest the window keeps its width whatever its bars hold, and its header a gap.
TEST_F(DetailsWindowTest, NarrowestWindowKeepsItsWidthAndItsHeaderGaps) {
    // Enough rows for long bars everywhere: 95 tasks make 10 pages, 75 records 8 pages at ten
    // each, and 40 actions 10 pages at four each.
    seed_tasks(95);
    seed_->begin();
    for (int i = 0; i < 75; ++i)
        seed_->add_speech("record " + std::to_string(i), std::nullopt, "2025-03-14 10:00:00");
    seed_->commit();
    seed_actions(40);
    DetailsWindow* window = open();
    ASSERT_TRUE(test::wait_until_events([&] { return window->size() == QSize(550, 450); }));
    // Until the placement steps after opening (10 and 50 ms) and what they set off are over.
    ScrollArea* records = window->records()->list_area();
    // The counter is used as a sign of rest: the loop goes on as long as another update arrives
    // within 300 ms, and ends after the first quiet stretch. Resizing earlier could let a late
    // placement step undo the width.
    int settled = records->extent_updates();
    while (test::wait_until_events([&] { return records->extent_updates() != settled; },
                                   std::chrono::milliseconds(300)))
        settled = records->extent_updates();
    window->resize(1, 450);  // as narrow as it goes
    ASSERT_TRUE(test::wait_until_events([&] { return window->width() < 550; }));
    QCoreApplication::processEvents();
    // Whatever minimum the layout allows; the steps below compare with this value instead of a
    // fixed number, so font and style differences don't matter.
    const int narrowest = window->width();

    // Each bar that has no room for its whole self leaves things out, and stays inside its list.
    const auto bar_fits = [&](PaginationBar* bar) {
        QCoreApplication::processEvents();
        for (QWidget* control : bar->controls()) {
            if (control->isHidden()) continue;
            const QRect in_bar(control->mapTo(bar, QPoint(0, 0)), control->size());
            if (in_bar.left() < 0 || in_bar.right() >= bar->width()) return false;
        }
        return true;
    };
    // However much a bar leaves out, the page the user is on must still be among its controls with
    // the right number.
    const auto has_current = [&](PaginationBar* bar, int page) {
        for (QWidget* control : bar->controls())
            if (control->objectName() == QStringLiteral("current_page"))
                return qobject_cast<QPushButton*>(control)->text() == QString::number(page);
        return false;
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<PaginationBar*()> bar;
        int page;
    };
    // Each step brings one pane to the front with a long bar in it. The last returns to the
    // summary, which was left on page 5, and expects page 1: choosing a tab loads its list from
    // the start.
    const Step steps[] = {
        {"summary page 5 of 10", [&] { window->load_task_page(5); },
         [&] { return window->summary()->pagination(); }, 5},
        {"speech, 8 pages",
         [&] {
             window->switch_tab(QStringLiteral("logs"));
             window->load_log_page(4);
         },
         [&] { return window->records()->pagination(); }, 4},
        {"task, 10 pages",
         [&] {
             window->switch_tab(QStringLiteral("action"));
             window->load_action_page(6);
         },
         [&] { return window->actions()->pagination(); }, 6},
        {"summary again", [&] { window->switch_tab(QStringLiteral("task")); },
         [&] { return window->summary()->pagination(); }, 1},
    };
    for (const Step& step : steps) {
        step.act();
        QCoreApplication::processEvents();
        // A bar that insisted on its full width would push the window wider here.
        EXPECT_EQ(window->width(), narrowest) << step.name;
        // Asked for after the step has run, when the pane has its new page.
        PaginationBar* bar = step.bar();
        EXPECT_TRUE(test::wait_until_events([&] { return bar_fits(bar); })) << step.name;
        EXPECT_TRUE(has_current(bar, step.page)) << step.name;
        // Guards the test itself: if the whole bar fitted at this width, the checks before would
        // hold without anything having been left out.
        EXPECT_NE(bar->fit(), PaginationBar::Fit::Whole) << step.name;
    }

    // The header's groups do not run together.
    auto* heading = window->findChild<QLabel*>(QStringLiteral("heading"));
    QLabel* date = window->date_label();
    // Both helpers map to window coordinates, so widgets with different parents can be compared.
    // right_of gives the first x beyond the widget, which makes the difference of the two the gap
    // in pixels.
    const auto right_of = [](QWidget* w) {
        return w->mapTo(w->window(), QPoint(w->width(), 0)).x();
    };
    const auto left_of = [](QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)).x(); };
    EXPECT_GE(left_of(date) - right_of(heading), DetailsWindow::HEADER_GAP);
    EXPECT_GE(left_of(window->search_field()) - right_of(date), DetailsWindow::HEADER_GAP);
    // The date keeps the width it asks for; the space is not won by cutting it off.
    EXPECT_EQ(date->width(), date->sizeHint().width());

    // Wide again: every bar whole.
    window->resize(900, 450);
    ASSERT_TRUE(test::wait_until_events([&] { return window->width() == 900; }));
    window->switch_tab(QStringLiteral("task"));
    // Loads page 5 again, since choosing the tab went to page 1. The expected text is the same as
    // for the untouched window in the paging test.
    window->load_task_page(5);
    EXPECT_TRUE(test::wait_until_events(
        [&] { return window->summary()->pagination()->fit() == PaginationBar::Fit::Whole; }));
    EXPECT_EQ(
        describe_bar(window->summary()->pagination()),
        "Next → | 1 | ... | 3 | 4 | [5] | 6 | 7 | ... | 10 | ← Prev | Page 5 of 10 (95 total)");
}

// The extent of the records list is recomputed when the window changes size, and not when some
// child does. The update counter makes that visible.
TEST_F(DetailsWindowTest, WindowResizeRecomputesTheRecordExtent) {
    DetailsWindow* window = open();
    ScrollArea* records = window->records()->list_area();
    ASSERT_TRUE(test::wait_until_events([&] { return window->size() == QSize(550, 450); }));
    // Until the placement steps after opening (10 and 50 ms) and what they set off are over.
    int settled = records->extent_updates();
    while (test::wait_until_events([&] { return records->extent_updates() != settled; }, 300ms))
        settled = records->extent_updates();
    const int before = records->extent_updates();
    window->summary()->resize(300, 200);  // a child's size change is not the window's
    // Well past the 100 ms after which a recompute would come.
    EXPECT_FALSE(
        test::wait_until_events([&] { return records->extent_updates() != before; }, 500ms));
    window->resize(700, 500);
    EXPECT_TRUE(test::wait_until_events([&] { return records->extent_updates() > before; }));
}

// Each list is scrolled to its end and then given another page. The offset has to be 0 as soon as
// the load returns, without events in between.
TEST_F(DetailsWindowTest, PageLoadsScrollBackToTheTop) {
    seed_tasks(95);
    // Seconds are padded to two digits, for example "10:00:07", to keep the stamps in valid form
    // and in the order of the loop.
    for (int i = 0; i < 25; ++i)
        seed_->add_speech("record " + std::to_string(i), std::string("Code"),
                          "2025-03-14 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    DetailsWindow* window = open();
    // The visit to the logs tab fills the records list before the task tab comes back. The records
    // case below thus loads a page in a list whose tab is not the selected one.
    window->switch_tab(QStringLiteral("logs"));
    window->switch_tab(QStringLiteral("task"));
    struct Case {
        const char* name;
        ScrollArea* area;
        std::function<void()> load;
    };
    const Case cases[] = {
        {"tasks", window->summary()->list_area(), [&] { window->load_task_page(3); }},
        {"records", window->records()->list_area(), [&] { window->records()->load_log_page(2); }},
    };
    for (const Case& c : cases) {
        // A list without a range cannot be scrolled, so the case waits until the layout gives it
        // one.
        ASSERT_TRUE(test::wait_until_events([&] {
            return c.area->verticalScrollBar()->maximum() > 0;
        })) << c.name;
        c.area->verticalScrollBar()->setValue(c.area->verticalScrollBar()->maximum());
        // Makes sure the list really left the top; otherwise the final check would pass without
        // any reset.
        ASSERT_GT(c.area->offset(), 0) << c.name;
        c.load();
        EXPECT_EQ(c.area->offset(), 0) << c.name;
    }
}

// Showing another task keeps the scroll offset, limited by the length of the new text. The tasks
// have 400 and 120 words so that both can be scrolled, but to different depths.
TEST_F(DetailsWindowTest, DetailOffsetCarriesOverAsFarAsTheNextTaskReaches) {
    std::string long_text;
    for (int i = 1; i <= 400; ++i) long_text += "word" + std::to_string(i) + " ";
    seed_->add_task("Long", long_text, "2025-03-14 14:59:58", "Research");
    std::string medium_text;
    for (int i = 1; i <= 120; ++i) medium_text += "word" + std::to_string(i) + " ";
    seed_->add_task("Short", medium_text, "2025-03-14 14:59:59", "Research");
    DetailsWindow* window = open();
    SummaryPane* summary = window->summary();
    window->load_task_page(1);
    // A copy, so the two references below stay valid whatever the pane does with its own rows.
    const auto tasks = summary->task_rows();
    ASSERT_EQ(tasks.size(), 2u);
    // Chosen by title and not by position, which keeps the test independent of the order of the
    // list.
    const TaskRecord& short_task = tasks[0].title == "Short" ? tasks[0] : tasks[1];
    const TaskRecord& long_task = tasks[0].title == "Long" ? tasks[0] : tasks[1];
    summary->show_task_detail(long_task);
    ScrollArea* area = summary->detail_view()->area();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_TRUE(test::wait_until_events([&] { return bar->maximum() > 50; }));
    // Near the end of the long text: deeper than the short one can go, as asserted later, and not
    // quite at the maximum.
    bar->setValue(bar->maximum() - 10);
    const int offset = area->offset();
    ASSERT_GT(offset, 0);

    // Another tab and back: the same detail at the same offset.
    window->switch_tab(QStringLiteral("action"));
    window->switch_tab(QStringLiteral("task"));
    ASSERT_TRUE(summary->detail_shown());
    EXPECT_EQ(area->offset(), offset);

    // A shorter task: as far down as its content allows, not back at the top.
    summary->show_task_detail(short_task);
    // The range of the new text is set by a later layout pass, so the test waits until the offset
    // sits at the new maximum. The condition on a positive maximum keeps an empty range, where
    // both would be 0, from passing.
    EXPECT_TRUE(test::wait_until_events([&] {
        return bar->maximum() > 0 && area->offset() == bar->maximum();
    })) << area->offset()
        << " of " << bar->maximum();
    // Confirms that the offset had to be limited; if the short text reached that far, the case
    // would show nothing.
    EXPECT_LT(bar->maximum(), offset);
    // The long one again: the offset is not reset.
    const int carried = area->offset();
    summary->show_task_detail(long_task);
    EXPECT_TRUE(test::wait_until_events([&] { return bar->maximum() > carried; }));
    // Lets any late scrolling happen before the offset is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(area->offset(), carried);
}

TEST_F(DetailsWindowTest, CentredBarPadsOnlyTheButtonBeforeTheWindowAsTheFirstPage) {
    // Twenty-eight actions in pages of four make seven pages, enough for a gap on either side of
    // the number window.
    seed_actions(4 * 7);
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("action"));
    ActionsPane* actions = window->actions();
    // Returns the button labelled "1", or null if the bar has none. The cast on the null pointer
    // gives both return statements the same type, as a lambda with a deduced return type needs.
    const auto button_one = [&] {
        for (QWidget* control : actions->pagination()->controls())
            if (auto* b = qobject_cast<QPushButton*>(control);
                b && b->text() == QStringLiteral("1"))
                return b;
        return static_cast<QPushButton*>(nullptr);
    };
    struct Case {
        int page;
        const char* bar;
        const char* padding;
    };
    // On page 2 the numbers 1 to 5 belong to the window and the gap comes before 7. On page 5 the
    // window is 3 to 7, so "1" stands apart before a gap and gets the narrower padding.
    const Case cases[] = {
        // "1" is a page of the window: the page buttons' padding.
        {2, "<(on) | 1 | [2] | 3 | 4 | 5 | ... | 7 | >", "padding: 4px 10px"},
        // "1" stands before the window: the first-page button's.
        {5, "<(on) | 1 | ... | 3 | 4 | [5] | 6 | 7 | >", "padding: 4px 8px"},
    };
    for (const Case& c : cases) {
        actions->load_action_page(c.page);
        std::string bar = describe_bar(actions->pagination());
        // The expected texts spell the enabled back button as "<(on)". The replacement turns the
        // plain "<" into that; a disabled one would read "<(on)(off)" and fail.
        EXPECT_EQ(QString::fromStdString(bar).replace(QStringLiteral("<"), QStringLiteral("<(on)")),
                  QString::fromLatin1(c.bar));
        QPushButton* one = button_one();
        ASSERT_NE(one, nullptr) << c.page;
        // Compares a part of the style sheet, so other style rules of the button may change
        // freely.
        EXPECT_TRUE(one->styleSheet().contains(QLatin1String(c.padding)))
            << c.page << ": " << one->styleSheet().toStdString();
    }
}

TEST_F(DetailsWindowTest, ClockControlBoxIsTheIconItself) {
    // Works on its own context because open() leaves the icons unset, in which case the control
    // shows a glyph instead of a picture.
    DetailsContext ctx = context();
    QPixmap icon(18, 18);
    icon.fill(Qt::white);
    ctx.datetime_icon = icon;
    auto* window = open_details_screen(ctx, QRect(0, 0, 400, 650), QSize(1920, 1080));
    // Opened without open(), so it has to be registered here for TearDown to delete it before the
    // store goes.
    windows_.push_back(window);
    ASSERT_TRUE(test::wait_until_events([&] { return window->isVisible(); }));
    QLabel* clock = window->clock_control();
    // The label is exactly as large as the pixmap, with no padding around it.
    EXPECT_EQ(clock->size(), QSize(18, 18));
    // In the middle of the header's 36-pixel row, below its 4-pixel top margin.
    EXPECT_EQ(clock->y() + clock->height() / 2, 4 + 18);
    // The control ends six pixels before the right edge of its parent.
    EXPECT_EQ(clock->x() + clock->width(), clock->parentWidget()->width() - 6);
}

TEST_F(DetailsWindowTest, TabsShowTheirSelectedLook) {
    DetailsWindow* window = open();
    // Starts with "action" because the window opens on "task"; each switch then really changes the
    // tab. All three tabs are looked at after each switch, so a mark left behind on the old tab is
    // found too.
    for (const QString& key :
         {QStringLiteral("action"), QStringLiteral("logs"), QStringLiteral("task")}) {
        window->switch_tab(key);
        for (const QString& other :
             {QStringLiteral("task"), QStringLiteral("action"), QStringLiteral("logs")}) {
            const bool selected = other == key;
            // Asks for the hidden flag and not for visibility, so the result doesn't depend on the
            // window being on screen.
            EXPECT_EQ(!window->tab_underline(other)->isHidden(), selected) << other.toStdString();
            EXPECT_EQ(window->tab_button(other)->styleSheet().contains(QStringLiteral("#00ff9d")),
                      selected);
        }
    }
    // Keys and captions are crossed: the key "task" is captioned SUMMARY, while the caption TASK
    // belongs to the key "action".
    EXPECT_EQ(window->tab_button(QStringLiteral("task"))->text(), QStringLiteral("SUMMARY"));
    EXPECT_EQ(window->tab_button(QStringLiteral("action"))->text(), QStringLiteral("TASK"));
    EXPECT_EQ(window->tab_button(QStringLiteral("logs"))->text(), QStringLiteral("SPEECH"));
}

}  // namespace
}  // namespace zuxa

namespace zuxa {
namespace {

// Adds the two waits a search needs. Typed words are applied after a pause, and the lists may
// answer later still. Reading a list before both have passed would show the old rows.
class DetailsSearchTest : public DetailsWindowTest {
  protected:
    // Waits until no list of the window waits for a search to answer.
    static void settle(DetailsWindow* window) {
        // All three panes are checked, so callers need not know which of them has a search under
        // way. A timeout is recorded as a failure but does not stop the calling test.
        ASSERT_TRUE(test::wait_until_events([&] {
            return !window->summary()->searching() && !window->actions()->searching() &&
                   !window->records()->searching();
        }));
    }
    // Types into the field and waits for the pause to pass and the search to apply.
    static void type_search(DetailsWindow* window, const QString& words) {
        window->search_field()->setText(words);
        // Blank input counts as no search and is reported as an empty string; other words are
        // expected back just as typed, surrounding spaces included.
        const QString expected = words.trimmed().isEmpty() ? QString() : words;
        ASSERT_TRUE(test::wait_until_events([&] { return window->search_text() == expected; }))
            << words.toStdString();
        settle(window);
    }
};

// Follows one window through a whole session: typing, changing tabs, paging, picking a day,
// choosing the scope and clearing everything. Later steps depend on the words, tab and day left by
// the earlier ones, so their order matters.
TEST_F(DetailsSearchTest, FieldFiltersTheShownTabAfterAPauseWithTheDayAndPaged) {
    seed_->begin();
    for (int i = 1; i <= 3; ++i)
        seed_->add_task("Pay invoice " + std::to_string(i), std::nullopt,
                        "2025-03-14 1" + std::to_string(i) + ":00:00");
    // Has the word in its description and not in its title, to show that both are searched. "Plan
    // Q3" has it nowhere.
    seed_->add_task("Lunch", std::string("about the Café invoice"), "2025-03-14 14:00:00");
    seed_->add_task("Plan Q3", std::nullopt, "2025-03-14 14:30:00");
    seed_->add_action("Email the invoice", "todo", false, "2025-03-14 10:00:00");
    seed_->add_action("Book a room", "todo", false, "2025-03-14 11:00:00");
    // Saved in time order, as dictation saves them (results come in the order of saving).
    seed_->add_speech("the invoice of yesterday", std::nullopt, "2025-03-13 18:00:00");
    seed_->add_speech("nothing to see", std::nullopt, "2025-03-13 19:00:00");
    // Twelve matches today and one yesterday give 13 of 14 records, just enough for a second page
    // of three.
    for (int i = 0; i < 12; ++i)
        seed_->add_speech("invoice number " + std::to_string(i), std::string("Code"),
                          "2025-03-14 09:" + std::to_string(10 + i) + ":00");
    seed_->commit();
    DetailsWindow* window = open();
    QLineEdit* field = window->search_field();
    ASSERT_TRUE(field);
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search"));

    // Opening and activating the window gives the field no keyboard focus; a click does.
    window->activateWindow();
    // Makes the window the active one, so that focus can be given at all; without it the following
    // checks for missing focus would hold for the wrong reason.
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->focusPolicy(), Qt::ClickFocus);
    EXPECT_NE(QApplication::focusWidget(), field);
    EXPECT_FALSE(field->hasFocus());
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(field->hasFocus());

    // SUMMARY: nothing changes until typing pauses, then only the matches show.
    QTest::keyClicks(field, QStringLiteral("invo"));
    EXPECT_EQ(rows_of<QWidget>(window->summary()->list_area(), "task_card").size(), 5);
    EXPECT_EQ(window->search_text(), QString());
    ASSERT_TRUE(
        test::wait_until_events([&] { return window->search_text() == QStringLiteral("invo"); }));
    settle(window);
    // The start of a word is enough: "invo" finds "invoice". Results keep the newest-first order,
    // with Lunch at 14:00 before the invoices of 13:00, 12:00 and 11:00.
    EXPECT_EQ(texts_of(window->summary()->list_area(), "task_title"),
              (QStringList{QStringLiteral("Lunch"), QStringLiteral("Pay invoice 3"),
                           QStringLiteral("Pay invoice 2"), QStringLiteral("Pay invoice 1")}));

    // The other tabs follow the same words when chosen.
    window->switch_tab(QStringLiteral("action"));
    settle(window);
    EXPECT_EQ(texts_of(window->actions()->list_area(), "action_title"),
              QStringList{QStringLiteral("Email the invoice")});
    window->switch_tab(QStringLiteral("logs"));
    settle(window);
    RecordsPane* records = window->records();
    EXPECT_EQ(records->page_state().total_count, 13);
    EXPECT_EQ(records->pagination()->page_text(), QStringLiteral("Page 1 of 2 (13 total)"));
    // Paging happens within the results: 13 matches leave three for page 2, the last of them
    // yesterday's.
    records->load_log_page(2);
    settle(window);
    EXPECT_EQ(texts_of(records->list_area(), "record_text"),
              (QStringList{QStringLiteral("invoice number 1"), QStringLiteral("invoice number 0"),
                           QStringLiteral("the invoice of yesterday")}));

    // A picked day does not narrow the words: they still look through every day, until the
    // user asks for the picked day only.
    window->open_calendar()->on_date_selected(QDate(2025, 3, 13));
    settle(window);
    EXPECT_EQ(records->page_state().total_count, 13);
    QWidget* scope = records->search_scope();
    auto* every_day = scope->findChild<QPushButton*>(QStringLiteral("every_day"));
    auto* picked_day = scope->findChild<QPushButton*>(QStringLiteral("picked_day"));
    EXPECT_FALSE(scope->isHidden());
    EXPECT_TRUE(every_day->isChecked());
    EXPECT_EQ(picked_day->text(), QStringLiteral("2025-03-13"));
    picked_day->click();
    settle(window);
    // Two records lie on the 13th, but "nothing to see" does not have the word, so day and words
    // are applied together.
    EXPECT_EQ(texts_of(records->list_area(), "record_text"),
              QStringList{QStringLiteral("the invoice of yesterday")});
    EXPECT_TRUE(picked_day->isChecked());
    EXPECT_FALSE(every_day->isChecked());

    // A search that finds nothing says what was searched and where.
    type_search(window, QStringLiteral("zebra"));
    EXPECT_EQ(texts_of(records->list_area(), "empty_text"),
              QStringList{QStringLiteral("[!] No records with \"zebra\" on 2025-03-13")});
    // The words stay and the scope alone changes; the message names the new scope.
    every_day->click();
    settle(window);
    EXPECT_EQ(texts_of(records->list_area(), "empty_text"),
              QStringList{QStringLiteral("[!] No records with \"zebra\" on any day")});
    // An empty field: everything of the day again, and no choice to make.
    type_search(window, QString());
    EXPECT_EQ(texts_of(records->list_area(), "record_text"),
              (QStringList{QStringLiteral("nothing to see"),
                           QStringLiteral("the invoice of yesterday")}));
    EXPECT_TRUE(scope->isHidden());

    // The picked day can be cleared: every record again, today's date in the header.
    QPushButton* clear = window->clear_day_button();
    EXPECT_FALSE(clear->isHidden());
    EXPECT_EQ(window->date_label()->text(), QStringLiteral("2025-03-13"));
    // Clearing the day drops the filter, resets the label to today and reloads all 14 records at
    // page 1, without a change of tab.
    clear->click();
    EXPECT_FALSE(window->log_date_filter().has_value());
    EXPECT_EQ(window->date_label()->text(), QStringLiteral("2025-03-14"));
    EXPECT_TRUE(clear->isHidden());
    EXPECT_EQ(records->page_state().total_count, 14);
    EXPECT_EQ(records->page_state().current_page, 1);
    window->switch_tab(QStringLiteral("task"));
    EXPECT_EQ(rows_of<QWidget>(window->summary()->list_area(), "task_card").size(), 5);

    // Searching from an open task shows the results; none found says so.
    window->summary()->show_task_detail(window->summary()->task_rows().front());
    type_search(window, QStringLiteral("zebra"));
    EXPECT_FALSE(window->summary()->detail_shown());
    EXPECT_EQ(texts_of(window->summary()->list_area(), "empty_text"),
              QStringList{QStringLiteral("No matching tasks for \"zebra\"")});
}

// Each tab's list, through what the three share.
struct ListCase {
    // The tab key for switch_tab together with the way to reach its pane. Through the common base
    // class one test body can serve all three lists.
    const char* tab;
    std::function<PagedListPane*(DetailsWindow*)> pane;
};

// The order matters: the test of empty lists pairs these entries with its own cases by index.
const ListCase LISTS[] = {
    {"task", [](DetailsWindow* w) -> PagedListPane* { return w->summary(); }},
    {"action", [](DetailsWindow* w) -> PagedListPane* { return w->actions(); }},
    {"logs", [](DetailsWindow* w) -> PagedListPane* { return w->records(); }},
};

// Reads the number the bar marks as current, to compare what the user sees with the pane's own
// page state. Empty if no control is marked.
QString current_page_button(PaginationBar* bar) {
    for (QWidget* control : bar->controls())
        if (control->objectName() == QStringLiteral("current_page"))
            return qobject_cast<QPushButton*>(control)->text();
    return {};
}

TEST_F(DetailsSearchTest, EveryListStartsAgainAtPageOneWhenTheWordsChange) {
    seed_->begin();
    // Twenty-five matching tasks and records make three pages of ten, and nine matching actions
    // three pages of four. Page 3 of the results therefore exists in every list.
    for (int i = 1; i <= 25; ++i) {
        const std::string n = std::to_string(i);
        const std::string at = "2025-03-14 10:" + std::string(i < 10 ? "0" : "") + n + ":00";
        seed_->add_task("Pay invoice " + n, std::nullopt, at);
        seed_->add_speech("invoice number " + n, std::nullopt, at);
        if (i <= 9) seed_->add_action("Email invoice " + n, "todo", false, at);
    }
    // Three rows without the word, newer than the rest, so the totals with and without a search
    // differ: 28 against 25, and 12 against 9.
    for (int i = 1; i <= 3; ++i) {
        const std::string at = "2025-03-14 11:0" + std::to_string(i) + ":00";
        seed_->add_task("Lunch " + std::to_string(i), std::nullopt, at);
        seed_->add_speech("nothing to see " + std::to_string(i), std::nullopt, at);
        seed_->add_action("Book a room " + std::to_string(i), "todo", false, at);
    }
    seed_->commit();
    const std::map<std::string, std::pair<int, int>> totals = {
        // all rows, rows with the word
        {"task", {28, 25}},
        {"action", {12, 9}},
        {"logs", {28, 25}},
    };
    for (const ListCase& c : LISTS) {
        SCOPED_TRACE(c.tab);
        DetailsWindow* window = open();
        PagedListPane* pane = c.pane(window);
        window->switch_tab(QString::fromLatin1(c.tab));
        const auto [all, matching] = totals.at(c.tab);
        // Checks page state, bar and scroll offset together; a reset that forgot one of them would
        // leave the user on a mixed view.
        const auto expect_page_one_of = [&](int total) {
            EXPECT_EQ(pane->page_state().current_page, 1);
            EXPECT_EQ(pane->page_state().total_count, total);
            EXPECT_EQ(current_page_button(pane->pagination()), QStringLiteral("1"));
            EXPECT_EQ(pane->list_area()->offset(), 0);
        };
        pane->load_page(2);
        // Asserted, because starting again at page 1 means nothing if the list never left it.
        ASSERT_EQ(pane->page_state().current_page, 2);
        ASSERT_EQ(current_page_button(pane->pagination()), QStringLiteral("2"));
        type_search(window, QStringLiteral("invoice"));
        expect_page_one_of(matching);
        pane->load_page(3);
        settle(window);
        ASSERT_EQ(pane->page_state().current_page, 3);
        // Leaving a search counts as a change of words too: from page 3 of the results the list
        // goes to page 1 of all rows.
        type_search(window, QString());
        expect_page_one_of(all);
        window->close();
    }
}

TEST_F(DetailsSearchTest, EmptyListsSayWhyWithAndWithoutWords) {
    struct Case {
        const char* tab;
        QString without_words;
        QString with_words;
    };
    const Case cases[] = {
        {"task", QStringLiteral("No tasks yet: they come with the next digest"),
         QStringLiteral("No matching tasks for \"zebra\"")},
        {"action", QStringLiteral("No actions yet: they come with the next digest"),
         QStringLiteral("No matching actions for \"zebra\"")},
        {"logs", QStringLiteral("[!] No records found"),
         QStringLiteral("[!] No records with \"zebra\" on any day")},
    };
    DetailsWindow* window = open();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.tab);
        // Cases and LISTS run in parallel, so both have to keep the same order of tabs.
        PagedListPane* pane = LISTS[i].pane(window);
        window->switch_tab(QString::fromLatin1(c.tab));
        for (const bool words : {false, true}) {
            // Sets the words on the pane directly, without the field and its pause. The spaces
            // around the word show that the message quotes it trimmed.
            pane->set_search_text(words ? "  zebra " : "");
            pane->load_page(1);
            settle(window);
            EXPECT_EQ(texts_of(pane->list_area(), "empty_text"),
                      QStringList{words ? c.with_words : c.without_words})
                << words;
            EXPECT_EQ(pane->page_state().total_count, 0);
            // An empty list still counts as one page, so page 1 is valid when there are no rows.
            EXPECT_EQ(pane->page_state().total_pages, 1);
            EXPECT_TRUE(pane->pagination()->controls().isEmpty());
        }
    }
}

// An empty SUMMARY or TASK list says when the next digest comes, or that there is none.
TEST_F(DetailsSearchTest, NothingYetNamesTheNextDigest) {
    struct Case {
        const char* name;
        std::function<std::optional<QDateTime>()> next_digest;
        const char* says;
    };
    // The same two-hour offset as the window's own zone, so the times below are shown as written.
    const QTimeZone zone(2 * 3600);
    // The window's clock stands at 17:00 on the 14th. 18:00 is still today. Midnight is seven
    // hours off but on the next date, so "tomorrow" is added, and the 12-hour clock writes it as
    // 12:00 AM. An empty optional means that no digest will come, and the text gives the reason.
    const Case cases[] = {
        {"later today", [&] { return QDateTime(QDate(2025, 3, 14), QTime(18, 0), zone); },
         ": the next digest is at 06:00 PM"},
        {"just after midnight", [&] { return QDateTime(QDate(2025, 3, 15), QTime(0, 0), zone); },
         ": the next digest is at 12:00 AM tomorrow"},
        {"off", [] { return std::optional<QDateTime>(); },
         ": AI notes are off without a language-model key (zuxa set-key ai)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailsContext ctx = context();
        // When this is left unset, as in the other tests, the lists fall back to "they come with
        // the next digest".
        ctx.next_digest = c.next_digest;
        auto* window = open_details_screen(ctx, QRect(0, 0, 400, 650), QSize(1920, 1080));
        windows_.push_back(window);
        EXPECT_EQ(texts_of(window->summary()->list_area(), "empty_text"),
                  QStringList{QStringLiteral("No tasks yet") + QLatin1String(c.says)});
        window->switch_tab(QStringLiteral("action"));
        EXPECT_EQ(texts_of(window->actions()->list_area(), "empty_text"),
                  QStringList{QStringLiteral("No actions yet") + QLatin1String(c.says)});
        window->close();
    }
}

TEST_F(DetailsSearchTest, WithoutFullTextSearchThereIsNoField) {
    // Replaces the store before a window is opened, since windows hold a raw pointer to it. The
    // old store is destroyed by this assignment.
    store_ = std::make_unique<Database>(path_, Database::Clock{}, Database::DEFAULT_BUSY_TIMEOUT,
                                        Database::Fts5::off);
    seed_tasks(2);
    DetailsWindow* window = open();
    // The field exists but is hidden, and the lists work as usual.
    EXPECT_TRUE(window->search_field()->isHidden());
    EXPECT_EQ(rows_of<QWidget>(window->summary()->list_area(), "task_card").size(), 2);
}

// Deleting a record from the SPEECH tab: asked first, naming the record as plain text; a yes
// deletes the row with its search entry (its task stays), and the page and its count follow.
class RecordDeletionTest : public DetailsSearchTest {
  protected:
    // 12 records of the day, "utterance 12" newest, and a task made from the oldest.
    void SetUp() override {
        // Runs first because it creates seed_, which the lines below write through.
        DetailsSearchTest::SetUp();
        seed_->begin();
        // Record i gets the time 09:(10 + i), so the oldest is at 09:11 and number 5, the one with
        // markup, at 09:15. Twelve records make a page of ten and a page of two.
        for (int i = 1; i <= 12; ++i)
            ids_.push_back(seed_->add_speech(
                i == 5 ? "<b>utterance</b> 5 & <i>more</i>" : "utterance " + std::to_string(i),
                std::string("Code"), "2025-03-14 09:" + std::to_string(10 + i) + ":00"));
        seed_->add_task("From the first", std::nullopt, "2025-03-14 10:00:00", "Work", "medium",
                        false, ids_.front());
        seed_->commit();
    }
    RecordsPane* show_records(DetailsWindow* window) {
        window->switch_tab(QStringLiteral("logs"));
        return window->records();
    }
    // Looks through the cards of the shown page by their exact text. A null result means the
    // record is not on this page, not that it is gone from the database.
    static RecordCard* card_of(RecordsPane* records, const QString& text) {
        for (RecordCard* card : rows_of<RecordCard>(records->list_area(), "record_card"))
            if (card->findChild<QLabel*>(QStringLiteral("record_text"))->text() == text)
                return card;
        return nullptr;
    }
    // Answers the open question with the button named `answer`.
    static void answer(RecordsPane* records, const char* answer) {
        // The question is looked up as an open dialog and its button by object name, so captions
        // may change. Waiting until the dialog is gone keeps a later question from being confused
        // with this one.
        QMessageBox* question = records->delete_question();
        ASSERT_NE(question, nullptr);
        auto* button = question->findChild<QPushButton*>(QString::fromLatin1(answer));
        ASSERT_NE(button, nullptr) << answer;
        button->click();
        ASSERT_TRUE(test::wait_until_events([&] { return records->delete_question() == nullptr; }));
    }
    // Counts rows in the file through a connection of its own, so it sees what has been committed
    // and not what the window believes. The condition goes into the SQL as given; the default "1"
    // is true for each row.
    std::int64_t stored(const std::string& where = "1") {
        RawCount count(path_, "SELECT COUNT(*) FROM speech_log WHERE " + where);
        return count.value;
    }
    // One number read straight from the file.
    struct RawCount {
        // If the file can't be opened or the statement can't be prepared, no row comes back and
        // the value stays -1. A failed query thus can't pass for a count of 0. The statement is
        // finalized before the connection is closed, as SQLite requires.
        RawCount(const std::string& path, const std::string& sql) {
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
            if (sqlite3_step(st) == SQLITE_ROW) value = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        std::int64_t value = -1;
    };
    // Oldest first, so front() is "utterance 1"; seed_actions returns its ids the other way round.
    std::vector<std::int64_t> ids_;
};

// The record with markup is used, so the question also shows that it quotes the text literally.
TEST_F(RecordDeletionTest, TheDeleteKeyAsksNamingTheRecordAndCancelKeepsIt) {
    DetailsWindow* window = open();
    RecordsPane* records = show_records(window);
    RecordCard* card = card_of(records, QStringLiteral("<b>utterance</b> 5 & <i>more</i>"));
    ASSERT_NE(card, nullptr);
    // Activating the window puts no record in the way of the Delete key; a click does.
    window->activateWindow();
    // Focus can be given to widgets of the active window alone; the check that no card has it
    // would otherwise mean little.
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
    EXPECT_EQ(qobject_cast<RecordCard*>(QApplication::focusWidget()), nullptr);
    // The click lands on the text inside the card, and the card itself has to take the focus, as
    // that is where the Delete key is handled.
    QTest::mouseClick(card->findChild<QLabel*>(QStringLiteral("record_text")), Qt::LeftButton);
    EXPECT_TRUE(card->hasFocus());
    QTest::keyClick(card, Qt::Key_Delete);
    QMessageBox* question = records->delete_question();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    EXPECT_EQ(question->text(), QStringLiteral("Delete this record of 2025-03-14 [09:15:00]?\n\n"
                                               "<b>utterance</b> 5 & <i>more</i>\n\n"
                                               "Tasks and actions made from it are kept."));
    // Cancel is the default button, so pressing Enter by habit keeps the record.
    EXPECT_EQ(question->defaultButton()->objectName(), QStringLiteral("delete_cancelled"));
    answer(records, "delete_cancelled");
    // Both the file and the page text are checked: a cancelled question changes neither.
    EXPECT_EQ(stored(), 12);
    EXPECT_EQ(records->pagination()->page_text(), QStringLiteral("Page 1 of 2 (12 total)"));
    // Other keys are the list's as before.
    QTest::keyClick(card, Qt::Key_Backspace);
    EXPECT_EQ(records->delete_question(), nullptr);
}

// Deletes twice, once through the context menu and once through the card's button. The first
// leaves two pages; the second empties page 2.
TEST_F(RecordDeletionTest, TheMenuAndTheButtonDeleteTheRowAndThePageAndCountFollow) {
    DetailsWindow* window = open();
    RecordsPane* records = show_records(window);
    // Through the context menu of the card.
    RecordCard* card = card_of(records, QStringLiteral("utterance 12"));
    ASSERT_NE(card, nullptr);
    QWidget* text = card->findChild<QLabel*>(QStringLiteral("record_text"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            text->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(text, &event);
    QMenu* menu = records->open_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Delete record…"));
    menu->actions().front()->trigger();
    answer(records, "delete_confirmed");
    // The total falls by one, and the next check shows that it was the chosen row that went.
    EXPECT_EQ(stored(), 11);
    EXPECT_EQ(stored("speech_text = 'utterance 12'"), 0);
    EXPECT_EQ(card_of(records, QStringLiteral("utterance 12")), nullptr);
    EXPECT_NE(card_of(records, QStringLiteral("utterance 2")), nullptr);  // moved up from page 2
    // Eleven records are still two pages, with "utterance 1" alone on the second.
    EXPECT_EQ(records->pagination()->page_text(), QStringLiteral("Page 1 of 2 (11 total)"));

    // Through the card's button, as a screen reader presses it; the oldest, whose task stays.
    records->load_log_page(2);
    card = card_of(records, QStringLiteral("utterance 1"));
    ASSERT_NE(card, nullptr);
    // Taken after page 2 was loaded, since the accessible tree is looked up by widget and the
    // cards of page 1 have been replaced.
    const auto tree = test::accessible_tree(window);
    EXPECT_EQ(test::accessibility_faults(card->delete_button(), tree), std::vector<std::string>{});
    EXPECT_EQ(tree.at(card->delete_button())->text(QAccessible::Name),
              QStringLiteral("Delete record"));
    ASSERT_TRUE(test::accessible_press(card->delete_button()));
    // The press need not have opened the question when it returns, so the test waits for it before
    // answering.
    ASSERT_TRUE(test::wait_until_events([&] { return records->delete_question() != nullptr; }));
    answer(records, "delete_confirmed");
    EXPECT_EQ(stored(), 10);
    // The task keeps its row and even its speech_log_id, although the record with that id is gone.
    // Deleting a record must not cascade.
    EXPECT_EQ(RawCount(path_, "SELECT COUNT(*) FROM tasks WHERE speech_log_id = " +
                                  std::to_string(ids_.front()))
                  .value,
              1);
    // That was the last row of page 2: page 1, now the only one.
    EXPECT_EQ(records->page_state().current_page, 1);
    EXPECT_EQ(records->page_state().total_count, 10);
    EXPECT_TRUE(records->pagination()->isHidden());
}

TEST_F(RecordDeletionTest, ASearchCountsAgainAfterADeletion) {
    DetailsWindow* window = open();
    show_records(window);
    // Matches all twelve records, including the one with markup, so the search has two pages like
    // the plain list.
    type_search(window, QStringLiteral("utterance"));
    RecordsPane* records = window->records();
    EXPECT_EQ(records->pagination()->page_text(), QStringLiteral("Page 1 of 2 (12 total)"));
    records->ask_to_delete(records->rows().front());
    answer(records, "delete_confirmed");
    // The count of a search may come later than the deletion, so the page text is read after the
    // list has settled.
    settle(window);
    EXPECT_EQ(records->pagination()->page_text(), QStringLiteral("Page 1 of 2 (11 total)"));
    // Asks the store directly for the first ten matches on any day; the second part of the result
    // is the total. Eleven shows that the deleted record is no longer found by a search.
    EXPECT_EQ(store_->get_speech_paginated(1, 10, std::nullopt, "utterance").second, 11);
}

// Another connection holds the write lock while the user confirms. The record has to stay, and the
// user has to be told.
TEST_F(RecordDeletionTest, ADatabaseHeldElsewhereDeletesNothingAndSaysSo) {
    DetailsWindow* window = open();
    RecordsPane* records = show_records(window);
    // A write lock, as another program's would be.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything. Other connections
    // can't write until the ROLLBACK, so the deletion runs into a busy database.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    records->ask_to_delete(records->rows().front());
    answer(records, "delete_confirmed");
    QMessageBox* failure = records->delete_failure();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), QStringLiteral("The record was not deleted: the database is busy."));
    // Gives the lock back before the counts are read and the fixture is taken down.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // All twelve rows are still in the file, and the page below still shows its ten.
    EXPECT_EQ(stored(), 12);
    EXPECT_EQ(records->rows().size(), 10u);
}

}  // namespace
}  // namespace zuxa
