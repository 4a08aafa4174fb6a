// A desktop where nothing can type for other programs (a Wayland compositor without a virtual
// keyboard and no XWayland): the session says so once, in the platform's words, and still
// records every phrase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend_log.h"
#include "shell/config.h"
#include "speech/speech_fakes.h"
#include "speech/speech_recognizer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa {
namespace {

using namespace std::chrono_literals;

// The session's environment for one test, put back after.
class SessionEnvironment {
  public:
    // Names are kept as plain pointers, so they must outlive this object; string literals do. Give
    // each name once: the old values go back from first to last, so a repeated name would end at
    // its first test value.
    explicit SessionEnvironment(std::vector<std::pair<const char*, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied before the change, because setenv may invalidate what getenv
            // returned. nullopt keeps "was not set" apart from "was set but empty".
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            // An empty value stands for "unset": {"DISPLAY", ""} removes DISPLAY instead of
            // leaving it defined and blank.
            if (value.empty()) {
                ::unsetenv(name);
            } else {
                ::setenv(name, value.c_str(), 1);
            }
        }
    }
    ~SessionEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Reads through its own read-only connection, so it sees committed rows and cannot create the
// store by accident. A missing file gives an empty list, which lets a polling caller simply try
// again.
std::vector<std::string> stored_texts(const std::string& path) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT speech_text FROM speech_log ORDER BY id", -1, &stmt,
                           nullptr);
        // stmt stays null when the query cannot be prepared, for instance before the table exists;
        // the loop is then skipped and finalizing null does nothing.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    // SQLite normally hands out a handle even when opening fails, so the close belongs to both
    // paths.
    sqlite3_close(db);
    return out;
}

TEST(SessionWithoutInput, NoWayToTypeIsSaidAndEveryPhraseIsStillRecorded) {
    test::TempDir dir;
    // Declared before the session, so the old environment returns only after the session is gone.
    // The socket names point into the fresh temporary directory or at a made-up compositor, which
    // keeps the real desktop of the machine out of reach.
    SessionEnvironment env({{"DISPLAY", ""},
                            {"WAYLAND_DISPLAY", "zuxa-no-such-compositor"},
                            {"XDG_SESSION_TYPE", "wayland"},
                            {"XDG_RUNTIME_DIR", dir.path().string()},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}});
    config::set_speech_key("test-key");
    auto factory = std::make_shared<test::FakeSpeechFactory>();
    SpeechRecognizerDeps deps;
    deps.speech_factory = factory;
    deps.app_tracker = std::make_shared<test::FakeSnapshot>();
    deps.clipboard = std::make_shared<test::FakeClipboard>();
    deps.selection = std::make_shared<test::FakeSelection>();
    // Pauses between words return at once.
    deps.sleep = [](std::chrono::milliseconds) {};
    deps.db_path = dir.file("zuxa.db");
    deps.stt_host = "ws://127.0.0.1:1";
    deps.tts_host = "http://127.0.0.1:1";
    // No input given: the session asks the platform, whose lines go to the panel as the
    // program sends them.
    test::LineCollector sink;
    platform::set_backend_log([&sink](const std::string& line) { sink(line); });
    // Declared after sink and before session: the session ends first, then the log callback is
    // removed, and only then does the sink it refers to go away.
    struct Reset {
        ~Reset() { platform::set_backend_log(nullptr); }
    } reset;
    // Construction alone has to produce the lines checked next; start() comes after them.
    SpeechRecognizer session([&sink](const std::string& line) { sink(line); }, std::move(deps));

    const auto said = [&](const std::string& text) {
        for (const auto& line : sink.lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    };
    // The expected text stops at an open bracket because the bus's own error message follows it.
    EXPECT_TRUE(
        said("Typing is not available: no way to type here (the Wayland virtual keyboard "
             "(zwp_virtual_keyboard_v1): the Wayland compositor cannot be reached; GNOME's "
             "remote desktop (org.gnome.Mutter.RemoteDesktop): cannot reach the session bus ("))
        << ::testing::PrintToString(sink.lines());
    EXPECT_TRUE(said("XTest through XWayland")) << ::testing::PrintToString(sink.lines());
    EXPECT_TRUE(said("dictation still records every utterance"));

    // deliver() calls the connected handler on this thread, so start() must come first to create
    // the recogniser and connect it.
    session.start();
    factory->last().deliver("first phrase");
    factory->last().deliver("second phrase");
    EXPECT_TRUE(test::wait_until([&] {
        return stored_texts(dir.file("zuxa.db")) ==
               std::vector<std::string>{"first phrase", "second phrase"};
    })) << ::testing::PrintToString(stored_texts(dir.file("zuxa.db")));
    // Each phrase that could not be typed says why.
    EXPECT_TRUE(test::wait_until([&] {
        // Typing reports its failure apart from the storing, so this line is polled for as well.
        return said("Error handling result: no way to type here");
    })) << ::testing::PrintToString(sink.lines());
    // stop() may return while the recogniser is still ending; wait_stopped() waits for that.
    session.stop();
    EXPECT_TRUE(session.wait_stopped(10s));
}

}  // namespace
}  // namespace zuxa
