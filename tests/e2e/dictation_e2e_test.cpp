// Dictation commands end to end: the real zuxa binary hears them from the fake speech service
// and writes into a real text window.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <string>
#include <vector>

#include "e2e/desktop_fixture.h"

namespace zuxa::e2e {
namespace {

// "text|scratched" of every speech-log row, oldest first.
std::vector<std::string> stored_rows(const QString& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT speech_text || '|' || scratched FROM speech_log "
                               "ORDER BY id",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

void start_listening(DesktopFixture& f, QProcess* zuxa) {
    ASSERT_FALSE(f.wait_for_main_window(zuxa).empty()) << f.app_log();
    ASSERT_TRUE(f.wait_for_log("Keyboard shortcuts enabled:")) << f.app_log();
    f.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")});
}

TEST_F(DesktopFixture, FormattingAndScratchThatShapeTheTextInTheWindow) {
    start_fakes(R"([{"text": "Dear team,", "at_seconds": 1.0},
                    {"text": "Zuxa, new line.", "at_seconds": 2.5},
                    {"text": "first point", "at_seconds": 4.0},
                    {"text": "Zuxa, tab.", "at_seconds": 5.5},
                    {"text": "indented", "at_seconds": 7.0},
                    {"text": "Zuxa new paragraph", "at_seconds": 8.5},
                    {"text": "wrong words here", "at_seconds": 10.0},
                    {"text": "Zuxa, scratch that.", "at_seconds": 11.5},
                    {"text": "right words", "at_seconds": 13.0}])",
                "[]");
    start_microphone();
    start_target();
    QProcess* zuxa = start_zuxa();
    start_listening(*this, zuxa);

    const std::string expected = "Dear team,\nfirst point\tindented\n\nright words";
    EXPECT_TRUE(wait_until([&] { return target_text() == expected; }, 40000))
        << target_text() << "\n"
        << app_log();
    EXPECT_EQ(count_in_log("Command: Scratched the last phrase"), 1) << app_log();
    EXPECT_TRUE(wait_until(
        [&] {
            return stored_rows(db_path()) ==
                   std::vector<std::string>{"Dear team,|0", "first point|0", "indented|0",
                                            "wrong words here|1", "right words|0"};
        },
        10000))
        << app_log();

    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

TEST_F(DesktopFixture, OffTheRecordIsTypedButNeverStored) {
    start_fakes(R"([{"text": "kept one", "at_seconds": 1.0},
                    {"text": "Zuxa, off the record.", "at_seconds": 2.5},
                    {"text": "secret words", "at_seconds": 4.0},
                    {"text": "Zuxa, on the record.", "at_seconds": 5.5},
                    {"text": "kept two", "at_seconds": 7.0}])",
                "[]");
    start_microphone();
    start_target();
    QProcess* zuxa = start_zuxa();
    start_listening(*this, zuxa);

    EXPECT_TRUE(wait_until([&] { return target_text() == "kept onesecret wordskept two"; }, 30000))
        << target_text() << "\n"
        << app_log();
    EXPECT_TRUE(wait_until(
        [&] {
            return stored_rows(db_path()) == std::vector<std::string>{"kept one|0", "kept two|0"};
        },
        10000))
        << app_log();
    EXPECT_EQ(count_in_log("Command: Off the record: utterances are typed but not stored"), 1);
    EXPECT_EQ(count_in_log("Command: On the record: utterances are stored again"), 1);

    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
