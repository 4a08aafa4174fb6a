// The details window's search over a real SQLite file: it runs off the window thread, the
// newest search wins, a large count is capped and says so, and the lists read over the
// connections they opened first.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "store/database.h"
#include "ui/details/actions_pane.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_window.h"
#include "ui/details/list_reader.h"
#include "ui/details/paged_list_pane.h"
#include "ui/details/pagination_bar.h"
#include "ui/details/records_pane.h"
#include "ui/details/scroll_area.h"
#include "ui/details/summary_pane.h"

namespace zuxa {
namespace {

using namespace std::chrono_literals;
using testing::DetailsSeed;

const QDateTime NOW(QDate(2025, 3, 14), QTime(15, 0, 0), QTimeZone::utc());

bool wait_until(const std::function<bool()>& condition, int timeout_ms = 3000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QStringList texts_of(ScrollArea* area, const char* name) {
    QStringList texts;
    for (QLabel* label : area->inner()->findChildren<QLabel*>(QString::fromLatin1(name)))
        texts << label->text();
    return texts;
}

// The text of the bar's last page-number button.
QString last_page_button(PaginationBar* bar) {
    QString last;
    for (QWidget* control : bar->controls()) {
        const QString name = control->objectName();
        if (name == QStringLiteral("page") || name == QStringLiteral("current_page"))
            last = qobject_cast<QPushButton*>(control)->text();
    }
    return last;
}

// Another program's exclusive lock on the file, while alive or until released.
class FileLock {
  public:
    explicit FileLock(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        if (sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("could not lock");
    }
    ~FileLock() { release(); }
    void release() {
        sqlite3_close(db_);
        db_ = nullptr;
    }

  private:
    sqlite3* db_ = nullptr;
};

class DetailsSearchFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("zuxa.db")).toStdString();
        seed_ = std::make_unique<DetailsSeed>(path_);
        // A lock is waited for far longer than any test waits: only the search thread's
        // giving way ends such a wait in time.
        store_ = std::make_unique<Database>(path_, Database::Clock{}, 20s);
    }
    void TearDown() override {
        for (auto& window : windows_)
            if (window) delete window.data();
    }

    DetailsWindow* open() {
        DetailsContext ctx;
        ctx.store = store_.get();
        ctx.now = [] { return NOW; };
        ctx.time_zone = QTimeZone(2 * 3600);
        auto* window = open_details_screen(ctx, QRect(0, 0, 400, 650), QSize(1920, 1080));
        windows_.push_back(window);
        return window;
    }

    // Types the words into the field and waits until the window has taken them (the search
    // itself may still run).
    static void type(DetailsWindow* window, const QString& words) {
        window->search_field()->setText(words);
        const QString expected = words.trimmed().isEmpty() ? QString() : words;
        ASSERT_TRUE(wait_until([&] { return window->search_text() == expected; }));
    }
    static void settle(PagedListPane* pane) {
        ASSERT_TRUE(wait_until([&] { return !pane->searching(); }));
    }

    // `n` records "invoice number 1" (oldest) .. n, a minute apart, and one "lunch" record.
    void seed_records(int n) {
        seed_->begin();
        for (int i = 1; i <= n; ++i)
            seed_->add_speech("invoice number " + std::to_string(i), std::nullopt,
                              NOW.addSecs(-3600 + 60 * i)
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                  .toStdString());
        seed_->add_speech("lunch with anna", std::nullopt, "2025-03-14 14:30:00");
        seed_->commit();
    }

    QTemporaryDir dir_;
    std::string path_;
    std::unique_ptr<DetailsSeed> seed_;
    std::unique_ptr<Database> store_;
    std::vector<QPointer<DetailsWindow>> windows_;
};

TEST_F(DetailsSearchFlowTest, ASearchRunsOffTheWindowThreadAndSaysSoWhileItWaits) {
    seed_records(3);
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    RecordsPane* records = window->records();
    ASSERT_EQ(records->page_state().total_count, 4);

    FileLock lock(path_);
    type(window, QStringLiteral("invoice"));
    // The window took the words and goes on answering while the search waits for the file.
    EXPECT_TRUE(records->searching());
    ASSERT_TRUE(wait_until([&] {
        return texts_of(records->list_area(), "searching_text") ==
               QStringList{QStringLiteral("Searching…")};
    }));
    EXPECT_TRUE(records->rows().empty());
    EXPECT_TRUE(texts_of(records->list_area(), "record_text").isEmpty());
    EXPECT_TRUE(records->pagination()->isHidden());

    lock.release();
    settle(records);
    EXPECT_EQ(texts_of(records->list_area(), "record_text"),
              (QStringList{QStringLiteral("invoice number 3"), QStringLiteral("invoice number 2"),
                           QStringLiteral("invoice number 1")}));
    EXPECT_TRUE(texts_of(records->list_area(), "searching_text").isEmpty());
    EXPECT_EQ(records->page_state().total_count, 3);
}

TEST_F(DetailsSearchFlowTest, ANewerSearchSupersedesOneThatStillWaits) {
    seed_records(3);
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    RecordsPane* records = window->records();
    ListReader* reader = window->list_reader();
    ASSERT_NE(reader, nullptr);

    FileLock lock(path_);
    type(window, QStringLiteral("lunch"));
    ASSERT_TRUE(wait_until([&] { return reader->searches_started() == 1; }));
    type(window, QStringLiteral("invoice 2"));
    // The first gives way at once: the second begins while the file is still locked.
    ASSERT_TRUE(wait_until([&] { return reader->searches_started() == 2; }));
    EXPECT_TRUE(records->searching());

    lock.release();
    settle(records);
    EXPECT_EQ(texts_of(records->list_area(), "record_text"),
              QStringList{QStringLiteral("invoice number 2")});
    EXPECT_EQ(reader->searches_started(), 2u);
}

TEST_F(DetailsSearchFlowTest, AnAnswerThatArrivesAfterANewerLoadIsDropped) {
    seed_records(3);
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    RecordsPane* records = window->records();
    ListReader* reader = window->list_reader();
    records->set_search_text("invoice 2");
    records->load_page(1);
    // The answer is sent while the window thread is busy elsewhere...
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (reader->answers_sent() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(reader->answers_sent(), 1u);
    // ... which then loads the list without words, before it takes the answer.
    records->set_search_text("");
    records->load_page(1);
    EXPECT_EQ(records->page_state().total_count, 4);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(records->page_state().total_count, 4);
    EXPECT_EQ(texts_of(records->list_area(), "record_text").size(), 4);
    EXPECT_FALSE(records->searching());
}

TEST_F(DetailsSearchFlowTest, ACountPastAThousandSaysSoAndPagingGoesOnPastIt) {
    constexpr int MATCHING = 1005;
    seed_->begin();
    for (int i = 1; i <= MATCHING + 5; ++i) {
        const std::string n = std::to_string(i);
        const std::string at = NOW.addSecs(-100000 + 60 * i)
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                   .toStdString();
        const bool match = i <= MATCHING;
        seed_->add_task(match ? "Pay invoice " + n : "Lunch " + n, std::nullopt, at);
        seed_->add_action(match ? "Email invoice " + n : "Book a room " + n, "todo", false, at);
        seed_->add_speech(match ? "invoice number " + n : "lunch " + n, std::nullopt, at);
    }
    seed_->commit();
    struct Case {
        const char* tab;
        std::function<PagedListPane*(DetailsWindow*)> pane;
        QString first_text;  // the page text on page 1 ("" for the centred bar, which has none)
        QString first_last_button;
        int next;  // a page past the first thousand
        QString next_text;
        QString next_last_button;
        QString unfiltered_text;
    };
    const Case cases[] = {
        {"task", [](DetailsWindow* w) -> PagedListPane* { return w->summary(); },
         QStringLiteral("Page 1 of 100+ (1,000+ results)"), QStringLiteral("100+"), 100,
         QStringLiteral("Page 100 of 101 (1005 total)"), QStringLiteral("101"),
         QStringLiteral("Page 1 of 101 (1010 total)")},
        {"logs", [](DetailsWindow* w) -> PagedListPane* { return w->records(); },
         QStringLiteral("Page 1 of 100+ (1,000+ results)"), QStringLiteral("100+"), 100,
         QStringLiteral("Page 100 of 101 (1005 total)"), QStringLiteral("101"),
         QStringLiteral("Page 1 of 101 (1010 total)")},
        {"action", [](DetailsWindow* w) -> PagedListPane* { return w->actions(); }, QString(),
         QStringLiteral("250+"), 250, QString(), QStringLiteral("252"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        DetailsWindow* window = open();
        PagedListPane* pane = c.pane(window);
        window->switch_tab(QString::fromLatin1(c.tab));
        EXPECT_EQ(pane->pagination()->page_text(), c.unfiltered_text);
        type(window, QStringLiteral("invoice"));
        settle(pane);
        EXPECT_EQ(pane->page_state().total_count, 1000);
        EXPECT_TRUE(pane->page_state().total_capped);
        EXPECT_EQ(pane->pagination()->page_text(), c.first_text);
        EXPECT_EQ(last_page_button(pane->pagination()), c.first_last_button);
        // The last page counted leads on: from there the count reaches a thousand further.
        pane->load_page(c.next);
        settle(pane);
        EXPECT_EQ(pane->page_state().total_count, MATCHING);
        EXPECT_FALSE(pane->page_state().total_capped);
        EXPECT_EQ(pane->pagination()->page_text(), c.next_text);
        EXPECT_EQ(last_page_button(pane->pagination()), c.next_last_button);
        window->close();
    }
}

TEST_F(DetailsSearchFlowTest, TheListsReadOverTheConnectionsTheyOpenedFirst) {
    seed_records(25);
    seed_->add_task("Pay the invoice", std::nullopt, "2025-03-14 14:00:00");
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("logs"));
    RecordsPane* records = window->records();
    type(window, QStringLiteral("invoice"));
    settle(records);
    type(window, QString());
    ASSERT_EQ(records->page_state().total_count, 26);

    // The file moves away: a connection opened now would find another file at the path.
    std::filesystem::rename(path_, path_ + ".moved");
    records->load_log_page(2);
    EXPECT_EQ(records->rows().size(), 10u);
    EXPECT_EQ(records->page_state().total_count, 26);
    type(window, QStringLiteral("invoice"));
    settle(records);
    EXPECT_EQ(records->pagination()->page_text(), QStringLiteral("Page 1 of 3 (25 total)"));
    window->switch_tab(QStringLiteral("task"));
    settle(window->summary());
    EXPECT_EQ(window->summary()->rows().size(), 1u);
}

}  // namespace
}  // namespace zuxa
