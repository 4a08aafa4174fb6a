// Read-aloud end to end: the real zuxa binary reads the PRIMARY selection that another client
// holds and sends it to the fake speech synthesis; the clipboard's owner is never asked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cstdio>
#include <fstream>
#include <string>

#include "e2e/desktop_fixture.h"

namespace zuxa::e2e {
namespace {

// A file that cannot be opened reads as an empty string, so callers can poll a log or event file
// before its writer has created it.
std::string read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// selection_owner (tests/platform) with `arguments`; returns once it owns its selections.
class Owner {
  public:
    // Starts the process, then polls up to 10 seconds for the ready file; callers check ok()
    // before relying on the selection. The ready and log paths come from `name`, so two owners in
    // one test need different names: a ready file left by another would end the wait at once.
    Owner(DesktopFixture& f, const QString& name, const QStringList& arguments)
        : log_(f.root_.filePath(name + QStringLiteral(".log"))) {
        const QString ready = f.root_.filePath(name + QStringLiteral(".ready"));
        auto process = std::make_unique<QProcess>();
        process->start(
            QStringLiteral(ZUXA_SELECTION_OWNER),
            QStringList{QStringLiteral("--ready"), ready, QStringLiteral("--log"), log_} +
                arguments);
        process_ = process.get();
        // Moving the unique_ptr leaves the QProcess at the same address, so the pointer taken
        // above stays good while the fixture keeps the process.
        f.processes_.push_back(std::move(process));
        ok_ = f.wait_until([&] { return QFile::exists(ready); }, 10000);
    }
    bool ok() const { return ok_; }
    std::string log() const { return read_file(log_); }
    // The X server drops a client's selections when its connection closes, so killing the process
    // leaves nothing selected. Waiting for the exit keeps the test from going on while the owner
    // still runs.
    void end() {
        process_->kill();
        process_->waitForFinished(5000);
    }

  private:
    QString log_;
    // Borrowed: the fixture's processes_ owns it, so an Owner must not be used after that entry is
    // gone.
    QProcess* process_ = nullptr;
    bool ok_ = false;
};

void press(DesktopFixture& f, const char* combination) {
    f.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(combination)});
}

// Starts listening in a running zuxa whose window is up.
void start_listening(DesktopFixture& f, QProcess* zuxa) {
    // A failed ASSERT returns from this helper only; the calling test carries on with the failure
    // recorded.
    ASSERT_FALSE(f.wait_for_main_window(zuxa).empty()) << f.app_log();
    // The shortcut is pressed only after the log reports it enabled, since an earlier key press
    // could go unnoticed.
    ASSERT_TRUE(f.wait_for_log("Keyboard shortcuts enabled:")) << f.app_log();
    press(f, "ctrl+alt+s");
}

std::string speech_events(const DesktopFixture& f) {
    return read_file(f.root_.filePath(QStringLiteral("speech_events.jsonl")));
}

// The umlaut, ß, dash and euro sign take several bytes each in UTF-8, and the event file is
// searched for these exact bytes, so a wrong conversion on the way makes the test fail.
const char* const SELECTED = "Grüße — the selected paragraph costs 42 €.";

TEST_F(DesktopFixture, ReadAloudSpeaksThePrimarySelectionAndLeavesTheClipboardAsItWas) {
    Owner clipboard(*this, QStringLiteral("clipboard"),
                    {QStringLiteral("--clipboard"), QStringLiteral("clipboard before")});
    Owner primary(*this, QStringLiteral("primary"),
                  {QStringLiteral("--primary"), QString::fromUtf8(SELECTED)});
    ASSERT_TRUE(clipboard.ok() && primary.ok());
    // The gap between the two commands is the time in which the first reading must be seen and the
    // owner ended. With the owner still alive at the second command, the text would be read again
    // and the count of 1 below would not hold.
    start_fakes(R"([{"text": "Zuxa, read this text.", "at_seconds": 1.0},
                    {"text": "Zuxa, read the selection.", "at_seconds": 5.0}])",
                "[]");
    start_microphone();
    start_target();
    // Under a locale with a decimal comma, as users run it.
    QProcess* zuxa = start_zuxa(true, [](QProcessEnvironment& env) {
        // LC_ALL overrides LANG and the other LC_ variables, whatever the environment of the test
        // run sets.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    });
    start_listening(*this, zuxa);

    ASSERT_TRUE(wait_for_log("Command: Spoke selected text", 20000)) << app_log();
    EXPECT_TRUE(
        wait_until([&] { return speech_events(*this).find(SELECTED) != std::string::npos; }, 10000))
        << speech_events(*this);
    EXPECT_NE(primary.log().find("request PRIMARY UTF8_STRING"), std::string::npos);

    // Nothing selected any more: said so, nothing spoken.
    primary.end();
    EXPECT_TRUE(wait_for_log("Command: No selected text to speak", 20000)) << app_log();
    // Counted after the second command has been answered, so a second reading would show here.
    EXPECT_EQ(count_in_log("Command: Spoke selected text"), 1);

    // The clipboard's owner was never asked and still owns it; nothing was typed or copied.
    EXPECT_EQ(clipboard.log(), "");
    EXPECT_EQ(target_text(), "");
    // The schedule text keeps its point under the locale.
    ASSERT_TRUE(wait_for_log("Next AI processing scheduled for")) << app_log();
    // Accepts "(in 1.5 hours)" or "(in 30 minutes)"; "(in 1,5 hours)" does not match.
    const QRegularExpression schedule(
        QStringLiteral("Next AI processing scheduled for [0-9: -]+ \\(in ([0-9]+\\.[0-9] "
                       "hours|[0-9]+ minutes)\\)"));
    EXPECT_TRUE(schedule.match(QString::fromStdString(app_log())).hasMatch()) << app_log();

    press(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

// "w00001 w00002 ...": `bytes` long, so that where a cut falls can be read off the text.
std::string numbered_words(std::size_t bytes) {
    std::string text;
    // Words take 7 bytes up to w99999 and grow after that. 5000 is 714 * 7 + 2, so a cut there
    // leaves "w0" of w00715.
    for (int n = 1; text.size() < bytes; ++n) {
        char word[16];
        std::snprintf(word, sizeof word, "w%05d ", n);
        text += word;
    }
    // The loop can overshoot by part of a word; this trims to the exact size, even in mid-word.
    text.resize(bytes);
    return text;
}

// A selection owner whose transfer never ends, and a 50 MB selection: the program reads the
// first 5000 characters aloud, says that it cut the selection, and dictation goes on.
TEST_F(DesktopFixture, AnEndlessOrHugeSelectionIsReadAsItsFirstCharacters) {
    // 3000 bytes end in "w004", a broken word that marks the seam where the endless transfer
    // starts over. The expected 5000 bytes are one full round and 2000 bytes of the next. All the
    // text is ASCII, so bytes and characters count the same.
    const std::string round = numbered_words(3000);
    std::string endless_start;
    while (endless_start.size() < 5000) endless_start += round;
    const std::string huge = numbered_words(50'000'000);
    const QString round_file = root_.filePath(QStringLiteral("round.txt"));
    const QString huge_file = root_.filePath(QStringLiteral("huge.txt"));
    // The temporary stream closes at the end of the statement, so the file is complete before an
    // owner reads it.
    std::ofstream(round_file.toStdString(), std::ios::binary) << round;
    std::ofstream(huge_file.toStdString(), std::ios::binary) << huge;
    struct Case {
        const char* name;
        QStringList owner;
        std::string expected;  // what goes to the synthesis
    };
    const std::string cut_report =
        "Command: The selection is longer than 5000 characters; reading the first 5000";
    // Started once for both rounds, so its text adds up from round to round.
    start_target();
    int round_number = 0;
    for (const Case& c :
         {Case{"endless",
               {QStringLiteral("--primary-file"), round_file, QStringLiteral("--incr"),
                QStringLiteral("4096"), QStringLiteral("--endless")},
               endless_start.substr(0, 5000)},
          Case{"50 MB",
               {QStringLiteral("--primary-file"), huge_file, QStringLiteral("--incr"),
                QStringLiteral("262144")},
               huge.substr(0, 5000)}}) {
        SCOPED_TRACE(c.name);
        ++round_number;
        Owner owner(*this, QString::fromLatin1(c.name).replace(' ', '_'), c.owner);
        ASSERT_TRUE(owner.ok());
        start_fakes(R"([{"text": "Zuxa, read this text.", "at_seconds": 1.0},
                        {"text": "Still here.", "at_seconds": 4.0}])",
                    "[]");
        start_microphone();
        const int exits = count_in_log("Application exiting");
        QProcess* zuxa = start_zuxa();
        ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
        // start_listening() is not used here: the log spans both rounds, and its plain search
        // would be met by the first round's line. Counts tell the rounds apart.
        ASSERT_TRUE(wait_until(
            [&] { return count_in_log("Keyboard shortcuts enabled:") == round_number; }, 15000));
        press(*this, "ctrl+alt+s");

        EXPECT_TRUE(wait_until([&] { return count_in_log(cut_report) == round_number; }, 20000))
            << app_log();
        ASSERT_TRUE(wait_until(
            [&] { return count_in_log("Command: Spoke selected text") == round_number; }, 20000))
            << app_log();
        // The first 5000 characters, and not one more, in one request.
        EXPECT_TRUE(wait_until(
            [&] {
                // The markup on both sides pins the length: a shorter or longer text does not
                // match. The two expected texts differ after byte 2996, so the first round's event
                // cannot satisfy the second.
                return speech_events(*this).find("'>" + c.expected + "</voice>") !=
                       std::string::npos;
            },
            10000))
            << speech_events(*this).substr(0, 2000);
        // Dictation went on.
        std::string typed;
        for (int i = 0; i < round_number; ++i) typed += "Still here.";
        EXPECT_TRUE(wait_until([&] { return target_text() == typed; }, 20000))
            << target_text() << "\n"
            << app_log();

        press(*this, "ctrl+alt+x");
        EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
        EXPECT_GT(count_in_log("Application exiting"), exits);
        owner.end();
        // The flag is cleared before the join so that the feeder thread can end, and the thread is
        // joined before the next round starts the microphone again.
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }
}

TEST_F(DesktopFixture, ReadAloudReportsAnOwnerThatNeverAnswersAndGoesOn) {
    Owner clipboard(*this, QStringLiteral("clipboard"),
                    {QStringLiteral("--clipboard"), QStringLiteral("clipboard before")});
    Owner silent(*this, QStringLiteral("silent"), {QStringLiteral("--silent")});
    ASSERT_TRUE(clipboard.ok() && silent.ok());
    start_fakes(R"([{"text": "Zuxa, read this text.", "at_seconds": 1.0},
                    {"text": "Still here.", "at_seconds": 5.0}])",
                "[]");
    start_microphone();
    start_target();
    QProcess* zuxa = start_zuxa();
    start_listening(*this, zuxa);

    EXPECT_TRUE(
        wait_for_log("Error executing command 'speak_selection': the application holding "
                     "the selection did not answer within 2000 ms",
                     20000))
        << app_log();
    // The request did reach the owner, so the error comes from its silence and not from a missing
    // selection.
    EXPECT_NE(silent.log().find("request PRIMARY"), std::string::npos);
    // Dictation goes on afterwards.
    EXPECT_TRUE(wait_until([&] { return target_text() == "Still here."; }, 20000))
        << target_text() << "\n"
        << app_log();
    // Checked once the later dictation has arrived, which gives a stray synthesis request time to
    // show up.
    EXPECT_EQ(speech_events(*this).find("\"event\":\"tts\""), std::string::npos)
        << speech_events(*this);
    EXPECT_EQ(clipboard.log(), "");

    press(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
