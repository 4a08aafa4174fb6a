// Dictation in the real binary on the private desktop: phrases heard while an earlier one is
// still being typed, a stop or a quit in the middle of a long phrase, and a sound server that
// comes back without the microphone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/desktop_fixture.h"
#include "support/private_audio_server.h"

namespace zuxa::e2e {
namespace {

std::vector<std::string> stored_phrases(const QString& db_path) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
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

// "word0 word1 ...": typed at the word pace, 50 ms a word and more.
std::string words(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? " word" : "word") + std::to_string(i);
    return text;
}

void key(DesktopFixture& f, const char* combination) {
    f.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(combination)});
}

// The Start/Stop button. While words are being typed a click, unlike a hotkey, holds down no
// modifier that would change a typed letter.
void click_start_stop(DesktopFixture& f, const std::string& window) {
    const std::string geometry =
        f.run(QStringLiteral("xdotool"),
              {QStringLiteral("getwindowgeometry"), QString::fromStdString(window)});
    int x = 0, y = 0;
    const auto at = geometry.find("Position: ");
    if (at != std::string::npos) std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y);
    f.run(QStringLiteral("xdotool"),
          {QStringLiteral("mousemove"), QString::number(x + 8 + 192), QString::number(y + 10 + 18),
           QStringLiteral("click"), QStringLiteral("1")});
}

// The synthetic-input fail-safe refuses to type while the pointer rests in the top-left corner,
// where an earlier test may have left it.
void pointer_away_from_the_corner(DesktopFixture& f) {
    f.run(QStringLiteral("xdotool"),
          {QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
}

int phrases_sent(const DesktopFixture& f) {
    QFile file(f.root_.filePath(QStringLiteral("speech_events.jsonl")));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(file.readAll().count("\"event\":\"phrase\""));
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Six phrases, all heard while the first is still being typed: every one is stored, and the
// quit neither waits for the typing nor needs the shutdown watchdog.
TEST_F(DesktopFixture, QuitWhileAPhraseIsTypedKeepsEveryPhraseItHeard) {
    const std::string first = words(200);
    const std::vector<std::string> said = {first,     "Second phrase.", "Third phrase.",
                                           "Fourth.", "Fifth phrase.",  "Sixth."};
    std::string script = "[";
    for (std::size_t i = 0; i < said.size(); ++i) {
        script += (i ? ", " : "") + std::string(R"({"text": ")") + said[i] +
                  R"(", "at_seconds": )" + std::to_string(1.0 + 0.2 * static_cast<double>(i)) + "}";
    }
    script += "]";
    start_fakes(script, "[]");
    start_microphone();
    start_target();
    pointer_away_from_the_corner(*this);
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));

    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(wait_until(
        [&] { return phrases_sent(*this) == 6 && starts_with(target_text(), "word0 word1"); },
        20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    // The quit signal: a hotkey pressed while words are typed would change a typed letter.
    ASSERT_EQ(::kill(static_cast<pid_t>(zuxa->processId()), SIGTERM), 0);
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();

    EXPECT_EQ(stored_phrases(db_path()), said);
    const std::string typed = target_text();
    EXPECT_TRUE(starts_with(first, typed)) << typed;
    EXPECT_LT(typed.size(), first.size());
    EXPECT_EQ(count_in_log("Shutdown took too long"), 0) << app_log();
}

// A stop in the middle of a phrase that would type for half a minute ends its typing (the
// report follows at once); the whole phrase is stored, and a start listens again.
TEST_F(DesktopFixture, StopEndsTheTypingOfALongPhraseAndTheWholePhraseIsStored) {
    const std::string phrase = words(600);
    start_fakes(R"([{"text": ")" + phrase + R"(", "at_seconds": 1.0}])", "[]");
    start_microphone();
    start_target();
    pointer_away_from_the_corner(*this);
    QProcess* zuxa = start_zuxa();
    const std::string window = wait_for_main_window(zuxa);
    ASSERT_FALSE(window.empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));

    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(wait_until([&] { return starts_with(target_text(), "word0 word1 word2"); }, 20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    click_start_stop(*this, window);
    // Reported once its typing has ended.
    ASSERT_TRUE(wait_for_log("Recognized: word0 word1", 10000)) << app_log();
    const std::string typed = target_text();
    EXPECT_TRUE(starts_with(phrase, typed)) << typed;
    EXPECT_LT(typed.size(), phrase.size() / 2);
    EXPECT_EQ(stored_phrases(db_path()), std::vector<std::string>{phrase});

    key(*this, "ctrl+alt+s");
    EXPECT_TRUE(wait_until([&] { return count_in_log("Ready to recognize speech") == 2; }, 10000))
        << app_log();
    key(*this, "ctrl+alt+x");
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 0) << app_log();
    EXPECT_EQ(target_text(), typed);
}

// The sound server comes back without the microphone Zuxa used, which Qt still lists: a start
// is refused within the microphone's open time-out, as a lost microphone is, and the window
// keeps answering its hotkeys and the quit signal.
TEST_F(DesktopFixture, BackWithoutItsMicrophoneAStartFailsSoonAndTheWindowKeepsAnswering) {
    test::PrivateAudioServer audio(root_.filePath(QStringLiteral("audio")));
    ASSERT_TRUE(audio.start()) << "pulseaudio did not start";
    auto feeder = std::make_unique<test::PipeFeeder>(audio.pipe().toStdString());
    start_fakes("[]", "[]");
    QProcess* zuxa = start_zuxa(true, [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("PULSE_SERVER"), audio.address());
    });
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));

    key(*this, "ctrl+alt+s");
    ASSERT_TRUE(wait_for_log("Microphone opened")) << app_log();
    audio.stop();
    ASSERT_TRUE(wait_for_log("Recognition canceled: RuntimeError (The microphone was lost"))
        << app_log();
    ASSERT_TRUE(audio.start(/*with_microphone=*/false));
    key(*this, "ctrl+alt+s");  // stop

    // Until Qt has reached the new server a start is refused at once; then it opens the
    // microphone it still lists, and that open never returns.
    const char* CANCELED = "Recognition canceled: RuntimeError (";
    QElapsedTimer attempts;
    attempts.start();
    while (count_in_log("did not open within") == 0 && attempts.elapsed() < 40000) {
        const int before = count_in_log(CANCELED);
        key(*this, "ctrl+alt+s");  // start
        ASSERT_TRUE(wait_until([&] { return count_in_log(CANCELED) > before; }, 10000))
            << "the start was not answered\n"
            << app_log();
        key(*this, "ctrl+alt+s");  // stop
    }
    ASSERT_GT(count_in_log("did not open within"), 0) << app_log();

    key(*this, "ctrl+alt+m");
    EXPECT_TRUE(wait_until([&] { return !main_window_visible(zuxa); }, 5000)) << app_log();
    ASSERT_EQ(::kill(static_cast<pid_t>(zuxa->processId()), SIGTERM), 0);
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
