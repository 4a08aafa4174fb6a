// The session with the real X11 input: what is recognised arrives in a real window exactly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_tracker.h"
#include "platform/input_synthesizer.h"
#include "shell/config.h"
#include "speech/speech_fakes.h"
#include "speech/speech_recognizer.h"
#include "speech/x11_target_window.h"
#include "support/temp_dir.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Needs the flag to be exactly "1" and a DISPLAY that is set and not empty, so an ordinary test
// run does not type into somebody's desktop.
bool desktop_available() {
    const char* flag = std::getenv("ZUXA_TEST_DESKTOP");
    const char* display = std::getenv("DISPLAY");
    return flag && std::string(flag) == "1" && display && *display;
}

// Returns texts in the order they were stored; a store that cannot be opened or queried gives an
// empty list.
std::vector<std::string> stored_texts(const fs::path& db_path) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT speech_text FROM speech_log ORDER BY id", -1, &stmt,
                           nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return texts;
}

class DesktopSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs.
        if (!desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
        config::set_speech_key("test-key");
        // A switch of the platform layer, not of one session, so TearDown turns it off for the
        // tests that follow.
        platform::set_failsafe_enabled(true);
    }
    void TearDown() override { platform::set_failsafe_enabled(false); }

    test::TempDir temp_dir;
    const fs::path dir = temp_dir.path();
};

TEST_F(DesktopSession, UtterancesArriveExactlyInTheFocusedWindowAndTheStore) {
    test::X11TargetWindow target;
    ASSERT_TRUE(target.ok()) << "no display or input context";
    // Real key events go to whichever window has the focus, so nothing may be delivered before the
    // target has it.
    ASSERT_TRUE(target.wait_for_focus(10s));

    auto factory = std::make_shared<test::FakeSpeechFactory>();
    test::LineCollector sink;
    SpeechRecognizerDeps deps;  // the real input, snapshot and clocks
    deps.speech_factory = factory;
    deps.clipboard = std::make_shared<test::FakeClipboard>();
    deps.db_path = (dir / "zuxa.db").string();
    SpeechRecognizer session([&sink](const std::string& line) { sink(line); }, deps);
    session.start();

    // Several literals are split because a hex escape takes in every hex digit after it: the "a"
    // after \x87 would otherwise become part of the escape.
    const std::string first =
        "Hello,  w\xC3\xB6rld!\t\xC3\x87"
        "a va? 3 \xC3\x97 4 = 12 \xE2\x80\x94 "
        "na\xC3\xAFve \xC3\x9Cn\xC3\xAF"
        "code \xC3\x86\xC3\x98\xC3\x85 "
        "\"quotes\" & $dollars `ticks`";
    // The same text as it should be typed: the two blanks after "Hello," and the tab after
    // "world!" each become one space.
    const std::string first_typed =
        "Hello, w\xC3\xB6rld! \xC3\x87"
        "a va? 3 \xC3\x97 4 = 12 "
        "\xE2\x80\x94 na\xC3\xAFve \xC3\x9Cn\xC3\xAF"
        "code "
        "\xC3\x86\xC3\x98\xC3\x85 \"quotes\" & $dollars `ticks`";
    factory->last().deliver(first);
    factory->last().deliver("Zuxa, enter.");
    factory->last().deliver("second line");
    // The spoken command arrives as a carriage return, and nothing is typed between two phrases.
    const std::string expected = first_typed + "\r" + "second line";
    EXPECT_EQ(target.wait_for_text(expected, 20s), expected);

    // The store keeps the phrase as said, with its double blank and tab, and the command has no
    // row.
    EXPECT_THAT(stored_texts(dir / "zuxa.db"), ::testing::ElementsAre(first, "second line"));
    const auto lines = sink.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Recognized: " + first), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Command: Enter pressed"), lines.end());
    // rfind(..., 0) == 0 is a prefix test, so any line that starts with "Error" fails the test.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Error", 0) == 0; }),
              0);
    session.stop();
}

}  // namespace
}  // namespace zuxa
