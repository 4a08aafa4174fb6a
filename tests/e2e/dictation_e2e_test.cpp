// Dictation commands end to end: the real zuxa binary hears them from the fake speech service
// and writes into a real text window.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/desktop_fixture.h"

namespace zuxa::e2e {
namespace {

// "text|scratched" of every speech-log row, oldest first.
std::vector<std::string> stored_rows(const QString& path) {
    // Polled while zuxa is still running. A database that can't be opened or queried yet gives an
    // empty list, so the caller's wait simply tries again.
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    // Read-only without the create flag, so polling before zuxa has made its database can't leave
    // an empty one in its place.
    if (sqlite3_open_v2(path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        // zuxa may be writing at this moment; a locked database is retried for up to 2 seconds
        // instead of failing the query at once.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT speech_text || '|' || scratched FROM speech_log "
                               "ORDER BY id",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        // Also reached when the prepare failed: stmt is then null, which sqlite3_finalize accepts.
        sqlite3_finalize(stmt);
    }
    // Outside the if on purpose: SQLite usually hands back a handle even when the open fails, and
    // that one has to be closed too.
    sqlite3_close(db);
    return rows;
}

// A missing or unreadable file reads as an empty string, the same as an empty file, so callers
// can't tell the two apart.
std::string read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Writes `content` beside the settings file, by rename as editors save.
void write_config_file(DesktopFixture& f, const QString& name, const std::string& content) {
    // The ASSERT checks below return from this helper only; the calling test carries on after one
    // fails.
    const QString dir = f.root_.filePath(QStringLiteral("config/zuxa"));
    ASSERT_TRUE(QDir().mkpath(dir));
    // The temporary file sits in the same folder as the final one, so the rename stays within one
    // file system and swaps the name in a single step. A reader sees the old content or the new,
    // never half a file.
    const QString temporary = dir + QStringLiteral("/.") + name + QStringLiteral(".new");
    {
        // The inner block closes the file, and so flushes it, before the rename; otherwise the new
        // name could show up with its content still in the buffer.
        QFile file(temporary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }
    std::error_code error;
    // Unlike QFile::rename, this replaces an existing file, which the second write of
    // replacements.txt relies on.
    std::filesystem::rename(temporary.toStdString(), (dir + QLatin1Char('/') + name).toStdString(),
                            error);
    ASSERT_FALSE(error) << error.message();
}

// What the fake speech service logged about the speech.context messages it received.
std::string speech_context_events(const DesktopFixture& f) {
    const std::string all = read_file(f.root_.filePath(QStringLiteral("speech_events.jsonl")));
    std::string out;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        // A last line without a newline counts too: for "a\nb" the first round takes "a" and moves
        // start to 2, the second finds no newline, takes "b" to the end and leaves the loop.
        const std::string line = all.substr(start, end == std::string::npos ? end : end - start);
        if (line.find("speech.context") != std::string::npos) out += line + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

void start_listening(DesktopFixture& f, QProcess* zuxa) {
    ASSERT_FALSE(f.wait_for_main_window(zuxa).empty()) << f.app_log();
    // The key press is sent once and not repeated, so it has to wait until zuxa reports its
    // shortcuts as enabled; pressed earlier, it would go unheard.
    ASSERT_TRUE(f.wait_for_log("Keyboard shortcuts enabled:")) << f.app_log();
    f.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")});
}

// Ten phrases are spoken, four of them commands. Phrases are joined with nothing between them, so
// the only breaks in the window are those the commands make, and "right words" runs straight into
// "Put". The third command has no comma after the name and must work as well.
TEST_F(DesktopFixture, FormattingAndScratchThatShapeTheTextInTheWindow) {
    start_fakes(R"([{"text": "Dear team,", "at_seconds": 1.0},
                    {"text": "Zuxa, new line.", "at_seconds": 2.5},
                    {"text": "first point", "at_seconds": 4.0},
                    {"text": "Zuxa, tab.", "at_seconds": 5.5},
                    {"text": "indented", "at_seconds": 7.0},
                    {"text": "Zuxa new paragraph", "at_seconds": 8.5},
                    {"text": "wrong words here", "at_seconds": 10.0},
                    {"text": "Zuxa, scratch that.", "at_seconds": 11.5},
                    {"text": "right words", "at_seconds": 13.0},
                    {"text": "Put the tuna on my tab.", "at_seconds": 14.5}])",
                "[]");
    start_microphone();
    start_target();
    QProcess* zuxa = start_zuxa();
    start_listening(*this, zuxa);

    // The command words inside a sentence are dictation.
    const std::string expected =
        "Dear team,\nfirst point\tindented\n\nright wordsPut the tuna on my tab.";
    EXPECT_TRUE(wait_until([&] { return target_text() == expected; }, 40000))
        << target_text() << "\n"
        << app_log();
    EXPECT_EQ(count_in_log("Command: Scratched the last phrase"), 1) << app_log();
    // Without vocabulary files nothing new goes to the service.
    EXPECT_EQ(speech_context_events(*this), "");
    // Polled separately, since the text in the window doesn't prove that the rows are written. The
    // scratched phrase keeps its row, marked 1, and the four commands leave none, which makes six
    // rows.
    EXPECT_TRUE(wait_until(
        [&] {
            return stored_rows(db_path()) ==
                   std::vector<std::string>{"Dear team,|0",  "first point|0",
                                            "indented|0",    "wrong words here|1",
                                            "right words|0", "Put the tuna on my tab.|0"};
        },
        10000))
        << app_log();

    // Ends zuxa through its own shortcut, so the exit status below covers a normal quit; -1 would
    // mean it was still running after 5 seconds.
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

    // All three phrases reach the window, the one off the record included; only the storing
    // differs.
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
    // The file log keeps what was said on the record, and of the rest only that it was said.
    EXPECT_EQ(count_in_log("Recognized: kept two"), 1) << app_log();
    // "secret words" is 12 characters long with its space, so this number follows the script
    // above.
    EXPECT_EQ(count_in_log("Recognized off the record: 12 characters"), 1) << app_log();
    EXPECT_EQ(app_log().find("secret"), std::string::npos) << app_log();
}

// The vocabulary beside the settings: the service hears the phrase list, the replacements
// shape what is typed and stored (and are read again once edited), a bad line is named, and a
// command is still heard as said.
TEST_F(DesktopFixture, VocabularyReachesTheServiceAndShapesTheTypedAndStoredText) {
    // The comment line and the Windows line endings must not reach the service: the phrase list
    // checked below holds just the two names.
    write_config_file(*this, QStringLiteral("phrases.txt"), "# names\r\nZuxa\r\nKubernetes\r\n");
    write_config_file(*this, QStringLiteral("replacements.txt"),
                      "\xEF\xBB\xBF"
                      "cooper netties => Kubernetes\n"
                      "gonna => going to\n"
                      "zuxa => Zuxa\n"
                      "no arrow here\n");
    // "zuxa rocks" comes twice, 3 seconds apart, to be typed under the old rules first and under
    // the edited ones after.
    start_fakes(R"([{"text": "Gonna deploy cooper netties.", "at_seconds": 1.0},
                    {"text": "Zuxa, new line.", "at_seconds": 2.5},
                    {"text": "zuxa rocks", "at_seconds": 4.0},
                    {"text": "zuxa rocks", "at_seconds": 7.0}])",
                "[]");
    start_microphone();
    start_target();
    QProcess* zuxa = start_zuxa();
    start_listening(*this, zuxa);

    const std::string first = "Going to deploy Kubernetes.\nZuxa rocks";
    // Fatal, because the edit below may only follow once the first "zuxa rocks" is typed;
    // otherwise both would fall under the new rules. "Gonna" also shows that a match at the start
    // keeps its capital.
    ASSERT_TRUE(wait_until([&] { return target_text() == first; }, 30000)) << target_text() << "\n"
                                                                           << app_log();
    EXPECT_EQ(count_in_log("Vocabulary: replacements.txt line 4 skipped: no \"=>\" between "
                           "spoken and written words"),
              1)
        << app_log();
    EXPECT_NE(speech_context_events(*this).find(
                  R"("event":"speech.context","phrases":["Zuxa","Kubernetes"])"),
              std::string::npos)
        << speech_context_events(*this);

    // Edited while listening: the next phrase follows the new rules.
    write_config_file(*this, QStringLiteral("replacements.txt"), "rocks => rules\n");
    // The edited file replaces the whole rule set: "rocks" becomes "rules", while "zuxa" stays in
    // lower case because its rule is gone.
    const std::string all = first + "zuxa rules";
    EXPECT_TRUE(wait_until([&] { return target_text() == all; }, 30000)) << target_text() << "\n"
                                                                         << app_log();
    EXPECT_TRUE(wait_until(
        [&] {
            return stored_rows(db_path()) ==
                   std::vector<std::string>{"Going to deploy Kubernetes.|0", "Zuxa rocks|0",
                                            "zuxa rules|0"};
        },
        10000))
        << app_log();
    // The rule for "zuxa" doesn't get in the way of the command, which runs exactly once.
    EXPECT_EQ(count_in_log("Command: New line"), 1) << app_log();
    const std::string events = read_file(root_.filePath(QStringLiteral("speech_events.jsonl")));
    EXPECT_EQ(events.find(R"("event":"violation")"), std::string::npos) << events;

    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
