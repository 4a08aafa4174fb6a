// Where the real program keeps its history, started from different folders: the per-user data
// folder, or the zuxa.db an earlier version left in the working folder; `zuxa export` finds the
// same one. Nothing lands in the folder it was started from or in the home folder.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <string>
#include <vector>

#include "e2e/desktop_fixture.h"
#include "store/database.h"

namespace zuxa::e2e {
namespace {

const char* PHRASE_SCRIPT = R"([{"text": "Hello world.", "at_seconds": 1.0}])";

// The texts of the speech log at `path`, oldest first.
std::vector<std::string> speech_texts(const QString& path) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT speech_text FROM speech_log ORDER BY id", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return texts;
}

class FirstRun : public DesktopFixture {
  protected:
    // Dictates "Hello world." into the target window and quits.
    void dictate_once_and_quit(const QString& database) {
        QProcess* zuxa = start_zuxa();
        ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << console() << app_log();
        ASSERT_TRUE(wait_for_log("Keyboard shortcuts enabled:")) << app_log();
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")});
        ASSERT_TRUE(wait_until(
            [&] {
                const auto texts = speech_texts(database);
                return !texts.empty() && texts.back() == "Hello world.";
            },
            20000))
            << "typed: " << target_text() << "\nlog:\n"
            << app_log();
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
        EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
    }
    void prepare_dictation() {
        start_fakes(PHRASE_SCRIPT, "[]");
        start_microphone();
        start_target();
        ASSERT_FALSE(target_window_id().empty());
    }
    QString folder(const char* name) const { return root_.filePath(QString::fromLatin1(name)); }
};

TEST_F(FirstRun, TheHistoryLivesInTheDataFolderWhereverZuxaStarts) {
    ASSERT_TRUE(QDir(folder("data")).removeRecursively());  // the program makes it
    ASSERT_TRUE(QDir().mkpath(folder("elsewhere")));
    start_dir_ = folder("elsewhere");
    prepare_dictation();
    ASSERT_NO_FATAL_FAILURE(dictate_once_and_quit(db_path()));
    EXPECT_TRUE(wait_for_log("Database: " + db_path().toStdString() + "\n")) << app_log();

    // Nothing in the folder it started in; no database or icons in the home folder.
    EXPECT_EQ(QDir(folder("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    for (const char* name : {"home/zuxa.db", "home/icons", "home/.zuxa"})
        EXPECT_FALSE(QFile::exists(folder(name))) << name;

    // The export, run from yet another folder, reads that same history.
    const VerbRun exported = run_zuxa({QStringLiteral("export"), QStringLiteral("records"),
                                       QStringLiteral("--format"), QStringLiteral("jsonl")},
                                      work_dir());
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("\"speech_text\":\"Hello world.\""), std::string::npos)
        << exported.out;
}

TEST_F(FirstRun, AnEarlierVersionsWorkingFolderDatabaseStaysInUse) {
    const QString old_db = QDir(work_dir()).filePath(QStringLiteral("zuxa.db"));
    { Database schema(old_db.toStdString()); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old_db.toStdString().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO speech_log (speech_text, timestamp) VALUES "
                           "('said with an earlier version', '2025-03-01 10:00:00')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(QDir(folder("data")).removeRecursively());

    prepare_dictation();
    ASSERT_NO_FATAL_FAILURE(dictate_once_and_quit(old_db));
    EXPECT_EQ(speech_texts(old_db),
              (std::vector<std::string>{"said with an earlier version", "Hello world."}));
    // The log says which one and how to move it; no second history was begun.
    EXPECT_NE(
        app_log().find("Database: " + old_db.toStdString() + ", the zuxa.db of the working folder"),
        std::string::npos)
        << app_log();
    EXPECT_NE(app_log().find(db_path().toStdString() + "; to keep one history, quit Zuxa and move"),
              std::string::npos)
        << app_log();
    EXPECT_FALSE(QFile::exists(db_path()));

    // The export from that folder reads it; from another folder it looks in the data folder.
    const VerbRun here =
        run_zuxa({QStringLiteral("export"), QStringLiteral("records")}, work_dir());
    ASSERT_EQ(here.status, 0) << here.err;
    EXPECT_NE(here.out.find("said with an earlier version"), std::string::npos) << here.out;
    ASSERT_TRUE(QDir().mkpath(folder("elsewhere")));
    const VerbRun elsewhere =
        run_zuxa({QStringLiteral("export"), QStringLiteral("records")}, folder("elsewhere"));
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_NE(elsewhere.err.find("there is no database at '" + db_path().toStdString() + "'"),
              std::string::npos)
        << elsewhere.err;
}

}  // namespace
}  // namespace zuxa::e2e
