// Deleting end to end: the real program deletes the utterances past the keeping time at start,
// with their search entries, and keeps everything when the setting does not read; a record of
// the SPEECH tab goes after its question is answered.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDate>
#include <QProcess>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e/desktop_fixture.h"
#include "store/database.h"

namespace zuxa::e2e {
namespace {

// Values of the first column of `sql` in the database at `path`.
std::vector<std::string> query(const QString& path, const std::string& sql) {
    // Stays empty when the database cannot be opened or the statement does not compile, so a
    // comparison with expected rows then fails instead of crashing.
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    // Read-only, so looking neither changes the program's data nor creates a missing database.
    if (sqlite3_open_v2(path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        // The program may be writing at the same moment; a locked database is tried again for up
        // to two seconds.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(stmt, 0);
                // SQL NULL has no text pointer and is returned as an empty string.
                values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        // Also right after a failed prepare: the statement is then null, and finalizing null does
        // nothing.
        sqlite3_finalize(stmt);
    }
    // SQLite hands out a handle even when opening fails, and that one has to be closed as well.
    sqlite3_close(db);
    return values;
}

// Year first and zero-padded, the form the seeded timestamps use; in it the order of the text is
// the order of the days.
std::string day_text(const QDate& day) {
    return day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// An utterance of 100 days ago with a task made from it, and one of today.
void seed(const QString& path) {
    Database store(path.toStdString());  // the schema, with its search index
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toStdString().c_str(), &db), SQLITE_OK);
    // 100 days is well past the 30 that the first test keeps, so a change of date during the run
    // cannot alter the outcome.
    const std::string old_day = day_text(QDate::currentDate().addDays(-100));
    const std::string today = day_text(QDate::currentDate());
    // The database is new, so the rows get the ids 1 and 2, and the task's speech_log_id of 1
    // means the old invoice. Both texts contain "invoice", which lets one search tell how many
    // index entries are left.
    const std::string sql =
        "INSERT INTO speech_log (speech_text, timestamp) VALUES ('an old invoice', '" + old_day +
        " 09:00:00');"
        "INSERT INTO speech_log (speech_text, timestamp) VALUES ('a fresh invoice', '" +
        today +
        " 00:00:01');"
        "INSERT INTO tasks (speech_log_id, title) VALUES (1, 'Pay the old invoice');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Where the window's own area begins on the screen (below the window manager's title bar).
std::pair<int, int> window_origin(DesktopFixture& f, const std::string& id) {
    // Reads the position from the output of xwininfo. A line that is not found leaves its
    // coordinate at 0.
    const std::string info =
        f.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromStdString(id)});
    int x = 0, y = 0;
    if (const auto at = info.find("Absolute upper-left X:"); at != std::string::npos)
        std::sscanf(info.c_str() + at, "Absolute upper-left X: %d", &x);
    if (const auto at = info.find("Absolute upper-left Y:"); at != std::string::npos)
        std::sscanf(info.c_str() + at, "Absolute upper-left Y: %d", &y);
    return {x, y};
}

// The coordinates are those of the screen, so callers add the window's origin first.
void click_at(DesktopFixture& f, int x, int y) {
    f.run(QStringLiteral("xdotool"),
          {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
           QStringLiteral("click"), QStringLiteral("1")});
}

// Without a window id, xdotool sends the key to whichever window has the focus; callers have to
// wait for the right one.
void key(DesktopFixture& f, const char* keys) {
    f.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
}

void quit(DesktopFixture& f, QProcess* zuxa) {
    // The program is ended by its own shortcut, which has no effect until the shortcuts are
    // enabled.
    ASSERT_TRUE(f.wait_for_log("Keyboard shortcuts enabled:")) << f.app_log();
    f.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    // Waiting for the exit also means that the program writes nothing more to log or database
    // afterwards.
    EXPECT_EQ(f.wait_for_exit(zuxa), 0) << f.app_log();
}

TEST_F(DesktopFixture, UtterancesPastTheKeepingTimeGoAtStartWithTheirSearchEntries) {
    start_fakes("[]", "[]");
    seed(db_path());
    QProcess* zuxa = start_zuxa(true, [](QProcessEnvironment& env) {
        env.insert(QStringLiteral("ZUXA_KEEP_DAYS"), QStringLiteral("30"));
    });
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    // The first day that is kept: with 30 days on 31 May it is 1 May, and utterances from before
    // that day go.
    const std::string first_kept = day_text(QDate::currentDate().addDays(-30));
    ASSERT_TRUE(wait_for_log("Keeping utterances for 30 days: deleted 1 from before " + first_kept +
                             " (1 of them not yet sent to the language model)"))
        << app_log();
    // The line must stand there once: one start makes one deletion.
    EXPECT_EQ(count_in_log("Keeping utterances for 30 days: deleted 1"), 1) << app_log();
    EXPECT_EQ(query(db_path(), "SELECT speech_text FROM speech_log"),
              std::vector<std::string>{"a fresh invoice"});
    // Both utterances matched this word when seeded; a count of 1 shows that the old one has left
    // the index too.
    EXPECT_EQ(query(db_path(),
                    "SELECT COUNT(*) FROM speech_log_fts WHERE speech_log_fts MATCH "
                    "'invoice'"),
              std::vector<std::string>{"1"});
    // The task outlives the utterance it was made from.
    EXPECT_EQ(query(db_path(), "SELECT title FROM tasks"),
              std::vector<std::string>{"Pay the old invoice"});
    quit(*this, zuxa);
}

TEST_F(DesktopFixture, WithoutAKeepingTimeOrWithOneThatDoesNotReadEverythingIsKept) {
    start_fakes("[]", "[]");
    seed(db_path());
    // Seeded once for both rounds: the second start finds what the first left, so a loss in either
    // shows in the count.
    for (const QString& value : {QString(), QStringLiteral("30 days")}) {
        SCOPED_TRACE(value.toStdString());
        QProcess* zuxa = start_zuxa(true, [&](QProcessEnvironment& env) {
            // The empty value stands for no setting: the variable is not added to the environment
            // at all.
            if (!value.isEmpty()) env.insert(QStringLiteral("ZUXA_KEEP_DAYS"), value);
        });
        ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
        if (!value.isEmpty()) {
            EXPECT_TRUE(wait_for_log("ZUXA_KEEP_DAYS is '30 days', which is no number of days"))
                << app_log();
        }
        quit(*this, zuxa);
        // Checked after the exit, when a late deletion can no longer slip in.
        EXPECT_EQ(count_in_log("Keeping utterances for"), 0) << app_log();
        EXPECT_EQ(query(db_path(), "SELECT COUNT(*) FROM speech_log"),
                  std::vector<std::string>{"2"});
    }
}

// The newest record: clicked, the Delete key, Tab to the question's Delete button, Enter.
TEST_F(DesktopFixture, ARecordOfTheSpeechTabGoesAfterItsQuestionIsAnswered) {
    start_fakes("[]", "[]");
    seed(db_path());
    QProcess* zuxa = start_zuxa();
    const std::string window = wait_for_main_window(zuxa);
    ASSERT_FALSE(window.empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();
    // "Open AI Notes": the button under the status card.
    const auto [wx, wy] = window_origin(*this, window);
    // The sums give a point 200 right of and 196 below the window's origin; with a window 400 wide
    // that is its middle. A changed layout needs new numbers here.
    click_at(*this, wx + 8 + 20 + 172, wy + 10 + 168 + 18);
    const std::string notes = wait_for_window(zuxa, QStringLiteral("^Speech Records$"));
    ASSERT_FALSE(notes.empty()) << app_log();
    const auto [nx, ny] = window_origin(*this, notes);
    click_at(*this, nx + 450, ny + 61);   // the SPEECH tab
    click_at(*this, nx + 200, ny + 135);  // the text of the first record: "a fresh invoice"
    // The click has to arrive and give the window the focus first, or the Delete key would go
    // elsewhere.
    ASSERT_TRUE(wait_until([&] { return focused_window() == notes; }, 5000));
    key(*this, "Delete");
    const std::string question = wait_for_window(zuxa, QStringLiteral("^Delete record$"));
    ASSERT_FALSE(question.empty()) << app_log();
    screenshot("delete-question");
    // The question may be visible before it has the focus, and the next keys must reach it and not
    // the list behind it.
    ASSERT_TRUE(wait_until([&] { return focused_window() == question; }, 5000));
    // Cancel has the focus first.
    key(*this, "Tab");
    // Return presses the focused button; without the Tab before it, that would be Cancel and the
    // record would stay.
    key(*this, "Return");
    // The deletion happens in the other process at its own pace, so the database is asked again
    // until the row is gone or ten seconds have passed.
    EXPECT_TRUE(wait_until(
        [&] {
            return query(db_path(), "SELECT speech_text FROM speech_log") ==
                   std::vector<std::string>{"an old invoice"};
        },
        10000))
        << app_log();
    // Only the deleted record contained this word, so its index entry must be gone as well.
    EXPECT_EQ(query(db_path(),
                    "SELECT COUNT(*) FROM speech_log_fts WHERE speech_log_fts MATCH "
                    "'fresh'"),
              std::vector<std::string>{"0"});
    // The one task belongs to the other utterance and stays.
    EXPECT_EQ(query(db_path(), "SELECT COUNT(*) FROM tasks"), std::vector<std::string>{"1"});
    screenshot("record-deleted");
    quit(*this, zuxa);
}

}  // namespace
}  // namespace zuxa::e2e
