/*
 * Drives a dictation session through recording fakes and checks what it types, stores, counts and
 * reports. The fixture's deps() wires the fakes together, make_started() builds and starts a
 * session, and deliver() feeds it a phrase and waits until the typing is done. After that, events
 * holds keys and pauses in order, sink the panel lines, and rows() the phrases read back over a
 * separate database connection. Time comes from a fake clock, and pauses return at once unless
 * on_sleep holds them. Tests of stops, restarts and quitting block one thread at a gate to fix the
 * order of events, and that gate has to open before the session can finish.
 */
#include "speech/speech_recognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_synthesizer.h"
#include "shell/config.h"
#include "speech/speech_fakes.h"
#include "store/database.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One stored phrase. nullopt means SQL NULL in the applications column, which is not the same as
// an empty string.
struct Row {
    std::string text;
    std::optional<std::string> applications;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row;
// failures then show the text instead of raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << "{\"" << row.text << "\", "
        << (row.applications ? "\"" + *row.applications + "\"" : "null") << "}";
}

// The usage report as the session sends it: one sink line with line breaks inside it, the first
// character included. A test that expects a phrase to be reported therefore expects two entries,
// the "Recognized" line and this block.
std::string usage_block(int characters, int words, int calls, const char* total) {
    return "\n--- Usage Statistics ---\nCharacters typed: " + std::to_string(characters) +
           "\nWords typed: " + std::to_string(words) + "\nAPI calls: " + std::to_string(calls) +
           "\nTotal time: " + total + "\n----------------------";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Owns the fakes and at most one session built on them. The session's callbacks refer to this
// fixture, so it must end before the other members do.
class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        // Construction fails without a key, and the key is global: it is set again for each test
        // because one of them blanks it.
        config::set_speech_key("test-key");
        snapshot->applications = {"Code", "firefox", "xterm"};
        clipboard->text = "clip";
    }
    // Ends the session, and the threads that use the fakes with it, while sink, events and clock
    // still exist.
    void TearDown() override { session.reset(); }

    // Gives a fresh set each time, so a test can change one entry before passing it on. The
    // functions in it capture this fixture, and the fakes are shared with it.
    SpeechRecognizerDeps deps() {
        SpeechRecognizerDeps d;
        d.speech_factory = factory;
        d.input = input;
        d.app_tracker = snapshot;
        d.clipboard = clipboard;
        d.selection = selection;
        d.now = [this] { return clock.now(); };
        d.sleep = [this](std::chrono::milliseconds pause) {
            // Logged before the hook runs: a pause held by a gate already shows as "sleep:50" in
            // events.
            events->add("sleep:" + std::to_string(pause.count()));
            if (on_sleep) on_sleep();
        };
        d.db_path = (dir / "zuxa.db").string();
        // Short intervals let phrases refused by a locked store be saved soon after the lock goes,
        // so those tests stay quick.
        d.utterance_queue.retry_interval = 20ms;
        d.utterance_queue.retry_busy_timeout = 10ms;
        d.stt_host = "ws://127.0.0.1:1";
        d.tts_host = "http://127.0.0.1:1";
        d.input_watcher = user_input.factory();
        return d;
    }

    // Clears the sink after the start, so a test's expectations begin with its own phrases. Tests
    // that check the start lines build their session by hand instead.
    SpeechRecognizer& make_started() {
        session =
            std::make_unique<SpeechRecognizer>([this](const std::string& l) { sink(l); }, deps());
        session->start();
        sink.clear();
        return *session;
    }

    // Delivers on the caller's thread and waits until the phrase has been typed and reported.
    void deliver(const std::string& text) {
        factory->last().deliver(text);
        // The handler can return before the typing is done, so looking at events without this wait
        // would be a race.
        ASSERT_TRUE(session->wait_typed(10s));
    }

    // Sees every row of the table, including phrases marked as scratched, which the database's own
    // log queries leave out. Only committed rows show, so tests of late storing poll it.
    std::vector<Row> rows() const {
        sqlite3* db = nullptr;
        std::vector<Row> out;
        if (sqlite3_open_v2((dir / "zuxa.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            // The handle is closed on this path too, since SQLite usually allocates one even when
            // opening fails.
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT speech_text, application_name FROM speech_log ORDER BY id",
                           -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            Row row{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), std::nullopt};
            // Checked before the text is read, because a NULL column yields a null pointer that
            // cannot become a string.
            if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) {
                row.applications = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    // Order matters here: dir is computed from temp_dir, input is built from events, and session
    // stands last so that it would be destroyed first.
    test::TempDir temp_dir;
    const fs::path dir = temp_dir.path();
    std::shared_ptr<test::EventLog> events = std::make_shared<test::EventLog>();
    std::shared_ptr<test::FakeInput> input = std::make_shared<test::FakeInput>(events);
    std::shared_ptr<test::FakeSnapshot> snapshot = std::make_shared<test::FakeSnapshot>();
    std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
    std::shared_ptr<test::FakeSelection> selection = std::make_shared<test::FakeSelection>();
    std::shared_ptr<test::FakeSpeechFactory> factory = std::make_shared<test::FakeSpeechFactory>();
    test::FakeUserInput user_input;
    test::FakeClock clock;
    test::LineCollector sink;
    std::function<void()> on_sleep;  // on the typing thread, in every pause between two words
    std::unique_ptr<SpeechRecognizer> session;
};

// Fixes the order of construction: the store is created, then the missing key is noticed, and no
// synthesizer has been asked for by then.
TEST_F(Session, EmptySpeechKeyFailsAfterTheStoreExists) {
    config::set_speech_key("");
    // Caught by hand because the message is checked as well as the type.
    try {
        SpeechRecognizer s([](const std::string&) {}, deps());
        FAIL() << "construction should fail";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("speech key is not set"));
        EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("test-key")));
    }
    EXPECT_TRUE(fs::exists(dir / "zuxa.db"));
    EXPECT_TRUE(factory->synthesizer_configs.empty());
}

// The session has no speech service of its own: the app must give one.
TEST_F(Session, WithoutASpeechServiceConstructionFails) {
    SpeechRecognizerDeps d = deps();
    // Everything else stays valid, so the missing factory alone causes the exception.
    d.speech_factory.reset();
    EXPECT_THROW(SpeechRecognizer([](const std::string&) {}, std::move(d)), std::invalid_argument);
}

TEST_F(Session, ConstructionBuildsTheConfigurationAndStartsIdle) {
    SpeechRecognizer s([](const std::string&) {}, deps());
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.writing_enabled);
    ASSERT_NE(s.database, nullptr);
    EXPECT_EQ(s.database->db_path(), (dir / "zuxa.db").string());
    EXPECT_EQ(s.speech_config().subscription, "test-key");
    // deps() sets neither region nor language, so these come from the session's own configuration.
    EXPECT_EQ(s.speech_config().region, "eastus");
    EXPECT_EQ(s.speech_config().speech_recognition_language, "en-US");
    EXPECT_EQ(s.speech_config().stt_host, "ws://127.0.0.1:1");
    ASSERT_EQ(factory->synthesizer_configs.size(), 1u);
    EXPECT_EQ(factory->synthesizer_configs[0].tts_host, "http://127.0.0.1:1");
    EXPECT_NE(s.synthesizer(), nullptr);
    const UsageStats usage = s.usage_stats();
    EXPECT_EQ(usage.api_calls, 0);
    // session_start is empty while no listening period is open.
    EXPECT_FALSE(usage.session_start);
    EXPECT_TRUE(factory->recognizers.empty());  // created at start only
}

TEST_F(Session, SynthesizerFailureLeavesItEmptyWithoutAReport) {
    // A missing speaker must not stop dictation: construction goes on, and the panel is not told.
    factory->synthesizer_error = true;
    SpeechRecognizer s([this](const std::string& l) { sink(l); }, deps());
    EXPECT_EQ(s.synthesizer(), nullptr);
    EXPECT_TRUE(sink.lines().empty());
}

TEST_F(Session, StartReportsAndListens) {
    session = std::make_unique<SpeechRecognizer>([this](const std::string& l) { sink(l); }, deps());
    session->start();
    EXPECT_TRUE(session->running);
    EXPECT_THAT(sink.lines(),
                ElementsAre("Starting Azure Speech Recognition...", "Ready to recognize speech"));
    ASSERT_EQ(factory->recognizers.size(), 1u);
    EXPECT_TRUE(factory->last().started);
    EXPECT_EQ(factory->configs[0].subscription, "test-key");
    // The period is stamped with the injected clock, which stands still until a test advances it.
    EXPECT_EQ(session->usage_stats().session_start, clock.now());

    // Starting again while listening makes no second recogniser.
    session->start();
    EXPECT_EQ(factory->recognizers.size(), 1u);
}

TEST_F(Session, FailedStartReportsLeavesIdleAndRethrows) {
    session = std::make_unique<SpeechRecognizer>([this](const std::string& l) { sink(l); }, deps());
    // Used up by the first recogniser, so the second start below works without any reset.
    factory->next_start_error = "no microphone";
    EXPECT_THROW(session->start(), std::runtime_error);
    EXPECT_FALSE(session->running);
    EXPECT_FALSE(session->usage_stats().session_start);
    EXPECT_THAT(sink.lines(), ElementsAre("Starting Azure Speech Recognition...",
                                          "Error initializing Azure Speech: no microphone"));
    // The failed period adds nothing; a later start works.
    clock.advance(30s);
    // A stop after a failed start finds nothing running. Had the failed start left its period
    // open, the 30 seconds would show up in total_time below.
    session->stop();
    session->start();
    EXPECT_TRUE(session->running);
    EXPECT_EQ(session->usage_stats().total_time, std::chrono::system_clock::duration::zero());
}

// The plain path from start to end. The text is 20 characters long: three words of 6 with their
// punctuation plus 2 spaces. The two non-ASCII letters count once each, although they take two
// bytes.
TEST_F(Session, DictationIsRecordedCountedTypedAndReported) {
    SpeechRecognizer& s = make_started();
    deliver(
        "Hello, world. Gr\xC3\xBC\xC3\x9F"
        "e!");
    EXPECT_THAT(rows(), ElementsAre(Row{"Hello, world. Gr\xC3\xBC\xC3\x9F"
                                        "e!",
                                        "Code, firefox, xterm"}));
    EXPECT_THAT(events->lines(), ElementsAre("type:Hello,", "key:space", "sleep:50", "type:world.",
                                             "key:space", "sleep:50",
                                             "type:Gr\xC3\xBC\xC3\x9F"
                                             "e!"));
    EXPECT_THAT(sink.lines(), ElementsAre("Recognized: Hello, world. Gr\xC3\xBC\xC3\x9F"
                                          "e!",
                                          usage_block(20, 3, 1, "0:00:00")));

    // The next utterance follows with nothing typed between; the counters go on.
    events->clear();
    sink.clear();
    // With no open applications the row holds NULL rather than an empty string.
    snapshot->applications = {};
    deliver("again");
    EXPECT_THAT(events->lines(), ElementsAre("type:again"));
    // Totals run on through the session: 20 + 5 characters, 3 + 1 words, and a second call.
    EXPECT_THAT(sink.lines(), ElementsAre("Recognized: again", usage_block(25, 4, 2, "0:00:00")));
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[1], (Row{"again", std::nullopt}));
    EXPECT_EQ(s.usage_stats().api_calls, 2);
}

// A phrase and the exact keys and pauses it should cause, in order.
struct TypingCase {
    const char* text;
    std::vector<std::string> events;
};

void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

// Takes the whole fixture and adds the parameter, so each case gets its own session and store.
class Typing : public Session, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, WordByWordWithSpacesBetween) {
    make_started();
    deliver(GetParam().text);
    EXPECT_EQ(events->lines(), GetParam().events);
}

// Any run of white space between words becomes one space key and one pause, and blanks at either
// end are dropped. That covers tabs, line breaks and the no-break space \xC2\xA0, so a line break
// inside a phrase is typed as a space and not as Enter. Punctuation stays with its word, and a
// lone "-" is a word of its own.
INSTANTIATE_TEST_SUITE_P(
    Rules, Typing,
    ::testing::Values(
        TypingCase{"one", {"type:one"}},
        TypingCase{"one two three",
                   {"type:one", "key:space", "sleep:50", "type:two", "key:space", "sleep:50",
                    "type:three"}},
        TypingCase{"  padded   words\t", {"type:padded", "key:space", "sleep:50", "type:words"}},
        TypingCase{"line\nbreak", {"type:line", "key:space", "sleep:50", "type:break"}},
        TypingCase{"caf\xC3\xA9\xC2\xA0"
                   "cr\xC3\xA8me",
                   {"type:caf\xC3\xA9", "key:space", "sleep:50", "type:cr\xC3\xA8me"}},
        TypingCase{"It's 5 o'clock - \"now\"!",
                   {"type:It's", "key:space", "sleep:50", "type:5", "key:space", "sleep:50",
                    "type:o'clock", "key:space", "sleep:50", "type:-", "key:space", "sleep:50",
                    "type:\"now\"!"}}));

// A recognised command skips the whole dictation path: no row, no counting, no "Recognized" line.
TEST_F(Session, CommandIsCarriedOutOnly) {
    SpeechRecognizer& s = make_started();
    deliver("Zuxa, press enter.");
    EXPECT_THAT(events->lines(), ElementsAre("key:enter"));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Enter pressed"));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(s.usage_stats().api_calls, 0);
    EXPECT_EQ(s.usage_stats().characters_typed, 0);

    // A failed command is not dictated either.
    sink.clear();
    events->clear();
    // Makes read-aloud fail inside the command. The phrase must not fall back to being typed,
    // which would put the spoken command into the user's document.
    selection->failure = "the application holding the selection did not answer within 2000 ms";
    deliver("zuxa read this");
    EXPECT_THAT(sink.lines(), ElementsAre("Error executing command 'speak_selection': the "
                                          "application holding the selection did not answer "
                                          "within 2000 ms"));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_TRUE(rows().empty());
}

// Replacements shape what is typed, stored and reported; commands are heard in what was said.
TEST_F(Session, ReplacementsShapeTheTypedAndStoredTextButNotTheCommands) {
    temp_dir.write("replacements.txt",
                   "zuxa => Zooksa\n"
                   "press enter => pressed Enter\n"
                   "broken line\n");
    SpeechRecognizerDeps d = deps();
    // phrases.txt is not written in this test; the expected start lines show that a missing file
    // draws no complaint.
    d.vocabulary = {dir / "phrases.txt", dir / "replacements.txt"};
    session =
        std::make_unique<SpeechRecognizer>([this](const std::string& l) { sink(l); }, std::move(d));
    session->start();
    // Bad lines are named when listening starts.
    EXPECT_THAT(sink.lines(),
                ElementsAre("Starting Azure Speech Recognition...",
                            "Vocabulary: replacements.txt line 3 skipped: no \"=>\" between "
                            "spoken and written words",
                            "Ready to recognize speech"));
    sink.clear();

    // Both file rules match words of this command. Were they applied first, it would read "Zooksa,
    // pressed Enter." and no longer be heard as a command.
    deliver("Zuxa, press enter.");
    EXPECT_THAT(events->lines(), ElementsAre("key:enter"));
    EXPECT_TRUE(rows().empty());

    events->clear();
    sink.clear();
    deliver("I like zuxa.");
    EXPECT_THAT(events->lines(), ElementsAre("type:I", "key:space", "sleep:50", "type:like",
                                             "key:space", "sleep:50", "type:Zooksa."));
    EXPECT_THAT(rows(), ElementsAre(Row{"I like Zooksa.", "Code, firefox, xterm"}));
    EXPECT_THAT(sink.lines(),
                ElementsAre("Recognized: I like Zooksa.", usage_block(14, 3, 1, "0:00:00")));
}

// The recogniser asks for the list as it connects; an edited file counts from then on.
TEST_F(Session, ThePhraseListFileReachesTheSpeechServiceAsItIsNow) {
    temp_dir.write("phrases.txt", "Zuxa\nKubernetes\n");
    SpeechRecognizerDeps d = deps();
    d.vocabulary = {dir / "phrases.txt", dir / "replacements.txt"};
    session = std::make_unique<SpeechRecognizer>([](const std::string&) {}, std::move(d));
    session->start();
    ASSERT_EQ(factory->configs.size(), 1u);
    // A function, not a list: each call reads the file again, which is why the rewrite below is
    // seen without a restart.
    const auto& phrase_list = factory->configs[0].phrase_list;
    ASSERT_TRUE(phrase_list);
    EXPECT_THAT(phrase_list(), ElementsAre("Zuxa", "Kubernetes"));
    temp_dir.write("phrases.txt", "Zuxaville\n");
    EXPECT_THAT(phrase_list(), ElementsAre("Zuxaville"));

    // Without files: no list, and the text goes on as said.
    SpeechRecognizer plain([](const std::string&) {}, deps());
    plain.start();
    ASSERT_EQ(factory->configs.size(), 2u);
    EXPECT_TRUE(factory->configs[1].phrase_list().empty());
}

// The row stays, marked; the digests no longer see it.
TEST_F(Session, ScratchThatErasesTheLastPhraseAndMarksItsRow) {
    SpeechRecognizer& s = make_started();
    deliver("kept phrase");
    deliver(
        "Gr\xC3\xBC\xC3\x9F"
        "e an  Sie");  // 12 characters typed: the double blank is typed as one
    events->clear();
    sink.clear();
    deliver("Zuxa, scratch that.");
    // One backspace for each character typed. Counting the stored text, with its double blank,
    // would give 13, and counting bytes more still; either would eat into the phrase before it.
    std::vector<std::string> expected(12, "key:backspace");
    EXPECT_EQ(events->lines(), expected);
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Scratched the last phrase"));
    // rows() reads the table directly, so the scratched phrase is still there; the database
    // queries below must leave it out.
    EXPECT_EQ(rows().size(), 2u);
    std::vector<std::string> digest;
    for (const auto& row : s.database->get_unprocessed_logs()) digest.push_back(row.speech_text);
    EXPECT_THAT(digest, ElementsAre("kept phrase"));
    digest.clear();
    // A range wide enough that the dates filter nothing: what is missing is missing because of its
    // mark.
    for (const auto& row : s.database->get_logs_from_time_range("2000-01-01", "2100-01-01"))
        digest.push_back(row.speech_text);
    EXPECT_THAT(digest, ElementsAre("kept phrase"));

    // Only the last phrase: the one before it is never erased.
    events->clear();
    sink.clear();
    // Another wording of the same command. The last phrase was used up by the first scratch, and
    // the session must not move on to "kept phrase".
    deliver("zuxa undo that");
    EXPECT_TRUE(events->lines().empty());
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Nothing to scratch"));
}

TEST_F(Session, ScratchThatRefusesAfterTheFocusMoved) {
    SpeechRecognizer& s = make_started();
    deliver("typed here");
    // The phrase was typed with window 1 in focus. Backspaces sent now would delete text in window
    // 7, so nothing may be typed.
    input->set_focus(7);
    events->clear();
    deliver("zuxa scratch that");
    EXPECT_TRUE(events->lines().empty());
    // The refused scratch leaves the row unmarked too, so the store still agrees with what stands
    // in the window.
    EXPECT_EQ(s.database->get_unprocessed_logs().size(), 1u);
}

TEST_F(Session, APhraseThatLosesTheFocusWhileTypingIsNotScratched) {
    make_started();
    // Moves the focus right after the first word, so the phrase may be split over two windows and
    // cannot be taken back as a whole.
    input->on_type = [this] { input->set_focus(9); };
    deliver("two words");
    input->on_type = nullptr;
    events->clear();
    deliver("zuxa scratch that");
    EXPECT_TRUE(events->lines().empty());
    // The sink still holds the lines of the phrase itself, so this looks for the refusal among
    // them.
    EXPECT_THAT(sink.lines(), ::testing::Contains(HasSubstr("Not scratched")));
}

// The user's own keys in the phrase's window: the backspaces would eat them instead.
struct UserPressCase {
    const char* when;  // before, during or after the phrase is typed
    bool scratched;
};

void PrintTo(const UserPressCase& c, std::ostream* os) {
    *os << c.when;
}

class SessionUserPress : public Session, public ::testing::WithParamInterface<UserPressCase> {};

// Backspaces remove whatever stands before the cursor. A key the user pressed since the phrase
// began may have put something there, while one pressed earlier lies before the phrase and does no
// harm.
TEST_P(SessionUserPress, ScratchesOnlyWithoutTheUsersInputSinceThePhraseBegan) {
    SpeechRecognizer& s = make_started();
    const std::string when = GetParam().when;
    if (when == "before") user_input.press();
    // Fires after each typed word, on the thread that types, so the press falls inside the phrase.
    if (when == "during") input->on_type = [this] { user_input.press(); };
    deliver("two words");
    input->on_type = nullptr;
    if (when == "after") user_input.press();
    events->clear();
    sink.clear();
    deliver("zuxa scratch that");
    if (GetParam().scratched) {
        // "two words" takes 3 + 1 + 5 = 9 backspaces.
        EXPECT_EQ(events->lines(), std::vector<std::string>(9, "key:backspace"));
        EXPECT_THAT(sink.lines(), ElementsAre("Command: Scratched the last phrase"));
        EXPECT_TRUE(s.database->get_unprocessed_logs().empty());
        return;
    }
    EXPECT_TRUE(events->lines().empty());
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Not scratched: something was typed after it"));
    // A refusal leaves the row as it was: the phrase still stands in the window, so it stays in
    // the digests.
    EXPECT_EQ(s.database->get_unprocessed_logs().size(), 1u);
    // Forgotten: coming back later does not make it safe again.
    sink.clear();
    deliver("zuxa scratch that");
    EXPECT_TRUE(events->lines().empty());
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Nothing to scratch"));
}

INSTANTIATE_TEST_SUITE_P(When, SessionUserPress,
                         ::testing::Values(UserPressCase{"before", true},
                                           UserPressCase{"during", false},
                                           UserPressCase{"after", false}));

// The next phrase starts afresh: a press before it does not stop taking it back.
TEST_F(Session, APressBeforeTheNextPhraseLeavesThatPhraseScratchable) {
    make_started();
    deliver("first phrase");
    user_input.press();
    // Starting this phrase must clear the press noted after the first one. Its 6 letters give the
    // 6 backspaces below.
    deliver("second");
    events->clear();
    sink.clear();
    deliver("zuxa scratch that");
    EXPECT_EQ(events->lines(), std::vector<std::string>(6, "key:backspace"));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Scratched the last phrase"));
}

TEST_F(Session, APhraseWaitingForALockedStoreIsMarkedOnceStored) {
    SpeechRecognizer& s = make_started();
    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "zuxa.db").c_str(), &lock), SQLITE_OK);
    // An exclusive transaction on a second connection keeps the session from writing, so the
    // phrase has to wait in its queue.
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    deliver("said while locked");
    // There is no row to mark yet. The mark has to be kept with the waiting phrase and applied
    // once it is stored.
    deliver("zuxa scratch that");
    sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    // rows() includes marked phrases, so this shows that the phrase was saved at all and not
    // dropped by the scratch.
    ASSERT_TRUE(test::wait_until([&] { return rows().size() == 1; }, 5s));
    // An empty list alone would also be true before the row arrives, so both conditions are
    // checked together.
    EXPECT_TRUE(test::wait_until(
        [&] { return s.database->get_unprocessed_logs().empty() && rows().size() == 1; }, 5s));
}

TEST_F(Session, OffTheRecordTypesAndReportsButStoresNothing) {
    SpeechRecognizer& s = make_started();
    std::vector<bool> heard;
    s.set_record_listener([&heard](bool on) { heard.push_back(on); });
    deliver("stored before");
    deliver("Zuxa, off the record.");
    EXPECT_FALSE(s.on_record());
    events->clear();
    sink.clear();
    deliver("private words");
    EXPECT_THAT(events->lines(),
                ElementsAre("type:private", "key:space", "sleep:50", "type:words"));
    // Off the record stops the storing only: the phrase is still typed, reported and counted as
    // the second call.
    EXPECT_THAT(sink.lines(), ElementsAre("Recognized: private words", HasSubstr("API calls: 2")));
    // Taking it back still erases it, with no row to mark.
    sink.clear();
    // The text can be erased from the window without a row behind it, so the scratch succeeds all
    // the same.
    deliver("zuxa scratch that");
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Scratched the last phrase"));
    deliver("zuxa on the record");
    deliver("stored after");
    EXPECT_THAT(rows(), ElementsAre(Row{"stored before", "Code, firefox, xterm"},
                                    Row{"stored after", "Code, firefox, xterm"}));
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    // Switching to the state it is in tells nobody.
    s.set_on_record(true);
    // The listener hears of changes, not of calls, so its count stays at two.
    EXPECT_EQ(heard.size(), 2u);
}

// The switch holds from the phrase after it as said, not as typed: phrases arriving while an
// earlier one is still being typed follow the command said before them. The panel and the
// listener hear of it in typing order.
TEST_F(Session, TheSpokenRecordSwitchHoldsFromTheNextPhraseSaidWhileTypingLags) {
    SpeechRecognizer& s = make_started();
    auto recognizer = factory->recognizers.back();
    std::vector<bool> heard;
    s.set_record_listener([&heard](bool on) { heard.push_back(on); });
    auto gate = std::make_shared<test::Gate>();
    // Captured by reference, so the same hook uses whichever gate the current round has put there.
    on_sleep = [&gate] { gate->hold(); };  // every round holds its first pause between two words

    struct Round {
        const char* typed;    // held in its first pause
        const char* command;  // then these two arrive
        const char* said_after;
        bool on_after;
    };
    for (const Round& round :
         {Round{"one two three", "Zuxa, off the record.", "my secret words", false},
          Round{"four five six", "zuxa on the record", "stored again", true}}) {
        // A gate stays open once opened, so each round needs a new one. Replacing it is possible
        // because wait_typed() ended the round before.
        gate = std::make_shared<test::Gate>();
        const auto heard_before = heard.size();
        recognizer->deliver_later(round.typed);
        // From here the typing thread is stuck inside the first phrase, and what follows arrives
        // while typing lags.
        ASSERT_TRUE(gate->wait_held()) << round.typed;
        factory->last().deliver(round.command);
        factory->last().deliver(round.said_after);
        // The command has already been said but waits for its turn behind the held phrase, so the
        // listener has heard nothing yet.
        EXPECT_EQ(heard.size(), heard_before) << round.command;
        gate->open();
        ASSERT_TRUE(s.wait_typed(10s));
        EXPECT_EQ(s.on_record(), round.on_after) << round.command;
    }
    // "my secret words" came after the switch off, and "four five six" before the switch on, so
    // neither is stored, although both are typed.
    EXPECT_THAT(rows(), ElementsAre(Row{"one two three", "Code, firefox, xterm"},
                                    Row{"stored again", "Code, firefox, xterm"}));
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    const auto lines = sink.lines();
    const auto at = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("Recognized: one two three"),
              at("Command: Off the record: utterances are typed but not stored"));
    EXPECT_LT(at("Command: Off the record: utterances are typed but not stored"),
              at("Recognized: my secret words"));
    EXPECT_LT(at("Recognized: four five six"),
              at("Command: On the record: utterances are stored again"));
}

// A tray switch after a spoken one wins, also while the spoken one still waits to be typed.
TEST_F(Session, ATraySwitchAfterASpokenOneWins) {
    SpeechRecognizer& s = make_started();
    auto recognizer = factory->recognizers.back();
    test::Gate gate;
    on_sleep = [&gate] { gate.hold(); };
    recognizer->deliver_later("one two");
    ASSERT_TRUE(gate.wait_held());
    factory->last().deliver("Zuxa, off the record.");
    // Comes after the spoken command was heard but before its turn in the typing order. When that
    // turn comes, it must not switch the record off again.
    s.set_on_record(true);
    factory->last().deliver("kept");
    gate.open();
    ASSERT_TRUE(s.wait_typed(10s));
    EXPECT_TRUE(s.on_record());
    // "kept" was said after the tray switch, so it has to be in the store.
    EXPECT_THAT(rows(), ElementsAre(Row{"one two", "Code, firefox, xterm"},
                                    Row{"kept", "Code, firefox, xterm"}));
}

TEST_F(Session, OffTheRecordFromTheSettingsHoldsFromTheFirstPhrase) {
    auto d = deps();
    // Set before construction, so there is no moment after the start in which a phrase could still
    // be stored.
    d.off_the_record = true;
    session = std::make_unique<SpeechRecognizer>([this](const std::string& l) { sink(l); }, d);
    session->start();
    deliver("never stored");
    EXPECT_THAT(events->lines(), ElementsAre("type:never", "key:space", "sleep:50", "type:stored"));
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(session->on_record());
}

// The selection is read as it stands: no Ctrl+C, no wait, and the clipboard is not touched.
TEST_F(Session, ReadAloudSpeaksTheSelectionWithoutTouchingTheClipboard) {
    make_started();
    // The blanks and the line break around the selection are trimmed before it is spoken.
    selection->text = "  selected paragraph\n";
    deliver("zuxa, read the selected text");
    ASSERT_NE(factory->synthesizer_ptr, nullptr);
    EXPECT_THAT(factory->synthesizer_ptr->spoken, ElementsAre("selected paragraph"));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Spoke selected text"));
    // A copy request would show as "copy" here.
    EXPECT_TRUE(events->lines().empty());
    EXPECT_EQ(clipboard->reads, 0);
    EXPECT_EQ(clipboard->writes, 0);
    EXPECT_TRUE(rows().empty());

    sink.clear();
    // A selection of white space alone is treated like none: nothing is spoken, and the panel says
    // so.
    selection->text = " \n\t";
    deliver("Zuxa speak this");
    EXPECT_THAT(sink.lines(), ElementsAre("Command: No selected text to speak"));
    EXPECT_THAT(factory->synthesizer_ptr->spoken, ElementsAre("selected paragraph"));
    // One read for each command, the one with nothing to speak included.
    EXPECT_EQ(selection->reads, 2);
}

TEST_F(Session, WakeWordWithoutKeywordIsDictatedWakeWordIncluded) {
    make_started();
    // The wake word alone does not make a command: "speak louder" matches none, so the phrase is
    // typed in full and nothing the user said is lost.
    deliver("Zuxa speak louder");
    EXPECT_THAT(rows(), ElementsAre(Row{"Zuxa speak louder", "Code, firefox, xterm"}));
    EXPECT_EQ(events->lines().front(), "type:Zuxa");
    EXPECT_EQ(sink.lines().front(), "Recognized: Zuxa speak louder");
}

TEST_F(Session, BlankTextDoesNothing) {
    SpeechRecognizer& s = make_started();
    int snapshots = 0;
    // Counts how often the window list is asked for. Zero at the end shows that blank text is
    // dropped before any work starts.
    snapshot->on_call = [&] { ++snapshots; };
    // The last one is a no-break space, which counts as blank although it is not ASCII white
    // space.
    for (const char* text : {"", "   ", "\t\n", "\xC2\xA0"}) deliver(text);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(events->lines().empty());
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_EQ(snapshots, 0);
    EXPECT_EQ(s.usage_stats().api_calls, 0);
}

TEST_F(Session, WritingModeOffRecordsCountsAndReportsWithoutTyping) {
    SpeechRecognizer& s = make_started();
    // Turns off the keys alone. The 11 characters and 2 words below are counted as if they had
    // been typed.
    s.writing_enabled = false;
    deliver("quiet words");
    EXPECT_TRUE(events->lines().empty());
    EXPECT_THAT(rows(), ElementsAre(Row{"quiet words", "Code, firefox, xterm"}));
    EXPECT_THAT(sink.lines(),
                ElementsAre("Recognized: quiet words", usage_block(11, 2, 1, "0:00:00")));

    s.writing_enabled = true;
    deliver("loud");
    EXPECT_THAT(events->lines(), ElementsAre("type:loud"));
}

// The recogniser's stop waits for the phrases of audio captured before the stop: they are
// handled as usual. What comes after the stop has ended is ignored.
TEST_F(Session, PhrasesArrivingWhileStoppingAreHandledLaterOnesIgnored) {
    SpeechRecognizer& s = make_started();
    auto recognizer = factory->recognizers.back();
    // Delivers from inside the recogniser's own stop, where a real service hands over the phrases
    // for audio it still had.
    recognizer->on_stop = [&] { recognizer->deliver("late words"); };
    s.stop();
    EXPECT_FALSE(s.running);
    // First the end of the stop, then the end of the typing: a phrase delivered during the stop
    // may still be on its way to the window.
    ASSERT_TRUE(s.wait_stopped(5s));
    ASSERT_TRUE(s.wait_typed(5s));
    EXPECT_EQ(recognizer->stops, 1);
    EXPECT_THAT(rows(), ElementsAre(Row{"late words", "Code, firefox, xterm"}));
    EXPECT_THAT(events->lines(), ElementsAre("type:late", "key:space", "sleep:50", "type:words"));
    EXPECT_EQ(sink.lines().front(), "Recognized: late words");

    sink.clear();
    events->clear();
    // After the stop has ended: recorded all the same, never typed, not reported.
    recognizer->deliver("even later");
    ASSERT_TRUE(s.wait_typed(5s));
    EXPECT_THAT(rows(), ElementsAre(Row{"late words", "Code, firefox, xterm"},
                                    Row{"even later", "Code, firefox, xterm"}));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_TRUE(sink.lines().empty());

    s.stop();  // not running: nothing happens
    ASSERT_TRUE(s.wait_stopped(5s));
    // Still one: the second stop did not reach the recogniser.
    EXPECT_EQ(recognizer->stops, 1);
}

// Holds a fake recogniser's stop, as a service that does not answer the end of the audio does.
struct HeldStop {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    bool waiting = false;
    // Captures this object, so it has to live until the recogniser's stop and abort are over. An
    // abort releases the held stop, as quitting should.
    void hold(test::FakeRecognizer& r) {
        r.on_stop = [this] {
            std::unique_lock lock(mutex);
            waiting = true;
            // Limited to 5 seconds, so a test that never releases it ends with a failure and does
            // not hang.
            cv.wait_for(lock, 5s, [this] { return released; });
            waiting = false;
        };
        r.on_abort = [this] { release(); };
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    bool still_waiting() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

TEST_F(Session, StopNeverWaitsForTheService) {
    SpeechRecognizer& s = make_started();
    HeldStop held;
    held.hold(*factory->recognizers.back());
    s.stop();
    // The recogniser is still waiting for the service, the caller (the window) is not.
    EXPECT_FALSE(s.running);
    // Running out of time is the expected result: it shows that the stop is still held while
    // stop() has already returned.
    EXPECT_FALSE(s.wait_stopped(50ms));
    held.release();
    EXPECT_TRUE(s.wait_stopped(5s));
}

TEST_F(Session, APhraseOfThePreviousPeriodAfterAQuickRestartIsRecordedNotTyped) {
    SpeechRecognizer& s = make_started();
    auto first = factory->recognizers.back();
    HeldStop held;
    // Keeps the first recogniser in its stop, so the restart below makes a second one while the
    // first can still deliver.
    held.hold(*first);
    s.stop();
    s.start();
    ASSERT_EQ(factory->recognizers.size(), 2u);
    sink.clear();
    first->deliver("said before the stop");
    // Checked without any wait: the phrase is stored before deliver() returns, as there is no
    // typing to follow.
    EXPECT_THAT(rows(), ElementsAre(Row{"said before the stop", "Code, firefox, xterm"}));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_TRUE(sink.lines().empty());
    // A phrase of the old period is not counted either; typing it could put old words into
    // whatever the user is doing now.
    EXPECT_EQ(s.usage_stats().api_calls, 0);

    factory->recognizers.back()->deliver("new");
    ASSERT_TRUE(s.wait_typed(5s));
    EXPECT_THAT(events->lines(), ElementsAre("type:new"));
    // Without this, wait_stopped() would wait for the first recogniser until the hold's own time
    // limit.
    held.release();
    EXPECT_TRUE(s.wait_stopped(5s));
}

TEST_F(Session, OffTheRecordAPhraseOfThePreviousPeriodIsNotStoredEither) {
    SpeechRecognizer& s = make_started();
    // The old period's phrase takes a different path, which stores without typing. That path has
    // to respect the switch too.
    s.set_on_record(false);
    auto first = factory->recognizers.back();
    HeldStop held;
    held.hold(*first);
    s.stop();
    s.start();
    first->deliver("said before the stop");
    EXPECT_TRUE(rows().empty());
    held.release();
    EXPECT_TRUE(s.wait_stopped(5s));
}

// Quitting ends a stop that is still waiting for the service, and a running recogniser, at once.
TEST_F(Session, QuitEndsEveryRecognizerAtOnce) {
    // Quits once with a stop already waiting for the service and once with a recogniser that is
    // still listening.
    for (const bool stop_first : {true, false}) {
        SpeechRecognizer& s = make_started();
        auto recognizer = factory->recognizers.back();
        HeldStop held;
        held.hold(*recognizer);
        if (stop_first) s.stop();
        // Destroying the session must abort the recogniser. In the first round that abort is what
        // frees the held stop.
        session.reset();
        EXPECT_EQ(recognizer->aborts, 1) << stop_first;
        EXPECT_FALSE(held.still_waiting());
    }
}

// Phrases that arrive while an earlier one is still being typed are recorded at once: a quit in
// the middle of the typing loses none of them, and types nothing more.
TEST_F(Session, QuitWhileAPhraseIsTypedKeepsEveryPhraseThatArrived) {
    make_started();
    auto recognizer = factory->recognizers.back();
    test::Gate typing;  // the first pause between two words holds until the quit
    on_sleep = [&] { typing.hold(); };
    // The abort opens the gate, so the typing thread wakes up in the middle of the quit and has to
    // notice it before typing "two".
    recognizer->on_abort = [&] { typing.open(); };
    const std::vector<std::string> said = {"one two three", "four",  "five six",
                                           "seven",         "eight", "nine ten"};
    recognizer->deliver_later(said[0]);
    ASSERT_TRUE(typing.wait_held());
    // Queued on the fake's callback thread. Some may not have been handed over when the quit
    // begins; closing the callbacks works off the rest, so they have to be stored during the quit.
    for (std::size_t i = 1; i < said.size(); ++i) recognizer->deliver_later(said[i]);
    session.reset();
    std::vector<Row> expected;
    for (const auto& text : said) expected.push_back(Row{text, "Code, firefox, xterm"});
    EXPECT_EQ(rows(), expected);
    // One word, its space and the pause that was held; nothing is typed after the quit.
    EXPECT_THAT(events->lines(), ElementsAre("type:one", "key:space", "sleep:50"));
}

// Builds numbered words, so a wrong or missing one is easy to spot. It stops at the first word
// that reaches the size: long_phrase(12) gives "word0 word1 word2", 17 bytes, because two words
// make only 11.
std::string long_phrase(std::size_t at_least_bytes) {
    std::string text;
    for (int i = 0; text.size() < at_least_bytes; ++i) {
        if (i > 0) text += ' ';
        text += "word" + std::to_string(i);
    }
    return text;
}

// A phrase of a megabyte types for about an hour: a stop ends its typing between two words, and
// the stopped period types nothing more; the whole phrase, and those after it, are recorded.
TEST_F(Session, StopEndsTheTypingOfAPhraseBetweenWordsAndTheWholePhraseIsRecorded) {
    SpeechRecognizer& s = make_started();
    auto recognizer = factory->recognizers.back();
    const std::string megabyte = long_phrase(1 << 20);
    test::Gate typing;
    int pauses = 0;
    on_sleep = [&] {
        // Holds the second pause, when two words and their spaces have been typed.
        if (++pauses == 2) typing.hold();
    };
    recognizer->deliver_later(megabyte);
    ASSERT_TRUE(typing.wait_held());
    // Hands over one more phrase from within the stop, while the long one is still held in its
    // pause.
    recognizer->on_stop = [&] { recognizer->deliver("said just before the stop"); };
    s.stop();
    // Opened only after stop(), so the typing thread wakes up in a period that has already been
    // stopped.
    typing.open();
    ASSERT_TRUE(s.wait_stopped(10s));
    ASSERT_TRUE(s.wait_typed(10s));
    // Typing ended at the pause it was held in. Were the stop looked at only between phrases, the
    // rest of the megabyte would follow.
    EXPECT_THAT(events->lines(), ElementsAre("type:word0", "key:space", "sleep:50", "type:word1",
                                             "key:space", "sleep:50"));
    EXPECT_THAT(rows(), ElementsAre(Row{megabyte, "Code, firefox, xterm"},
                                    Row{"said just before the stop", "Code, firefox, xterm"}));
    // Counted and reported like a phrase typed with writing mode off.
    const auto lines = sink.lines();
    // Two lines for each phrase, the text and its usage block. The long phrase is reported whole,
    // though two of its words were typed.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Recognized: " + megabyte);
    EXPECT_EQ(lines[2], "Recognized: said just before the stop");
    EXPECT_EQ(s.usage_stats().api_calls, 2);

    // The next period types again.
    events->clear();
    s.start();
    deliver("fresh");
    EXPECT_THAT(events->lines(), ElementsAre("type:fresh"));
}

// The recogniser's stop gives up waiting for the handlers after its drain time-out; a phrase
// still queued behind a slow one then arrives after the period ended: recorded, not typed.
TEST_F(Session, APhraseQueuedBehindASlowOneWhenTheStopEndsIsRecorded) {
    SpeechRecognizer& s = make_started();
    auto recognizer = factory->recognizers.back();
    test::Gate snapshot_gate;
    std::atomic<int> snapshots{0};
    snapshot->on_call = [&] {
        // Holds the first snapshot only; later phrases pass through.
        if (snapshots++ == 0) snapshot_gate.hold();
    };
    // Released once the period has ended, as the stop's drain time-out lets the slow one go on.
    recognizer->on_close = [&] { snapshot_gate.open(); };
    recognizer->deliver_later("slow phrase");
    ASSERT_TRUE(snapshot_gate.wait_held());
    // The callback thread is stuck in the first phrase's snapshot, so this one stays in the fake's
    // queue until the recogniser is released.
    recognizer->deliver_later("queued behind it");
    s.stop();
    ASSERT_TRUE(s.wait_stopped(10s));
    ASSERT_TRUE(s.wait_typed(10s));
    EXPECT_THAT(rows(), ElementsAre(Row{"slow phrase", "Code, firefox, xterm"},
                                    Row{"queued behind it", "Code, firefox, xterm"}));
    // The slow phrase was already being handled when the stop came and is typed; the queued one
    // reaches the handler after the period has ended.
    EXPECT_THAT(events->lines(), ElementsAre("type:slow", "key:space", "sleep:50", "type:phrase"));
}

// Releasing a recogniser waits for a handler of it that still runs: that happens off the thread
// that starts and stops, so neither a start nor a stop waits for the previous period.
TEST_F(Session, StartAndStopNeverWaitForAHandlerOfThePreviousPeriod) {
    SpeechRecognizer& s = make_started();
    auto first = factory->recognizers.back();
    test::Gate snapshot_gate;
    std::atomic<int> snapshots{0};
    snapshot->on_call = [&] {
        if (snapshots++ == 0) snapshot_gate.hold();
    };
    first->deliver_later("slow phrase");
    ASSERT_TRUE(snapshot_gate.wait_held());
    // Run on a thread of its own, so a start or stop that blocks shows as a time-out here and does
    // not hang the test.
    auto toggles = std::async(std::launch::async, [&] {
        s.stop();
        s.start();
        s.stop();
        s.start();
    });
    EXPECT_EQ(toggles.wait_for(10s), std::future_status::ready);
    // Still closed: both restarts went through while the old handler was held.
    EXPECT_FALSE(snapshot_gate.is_open());
    snapshot_gate.open();
    toggles.get();
    ASSERT_TRUE(s.wait_stopped(10s));
    ASSERT_TRUE(first->released);
    EXPECT_NE(first->released_on, std::this_thread::get_id());
    // One from make_started() and one for each of the two restarts.
    EXPECT_EQ(factory->recognizers.size(), 3u);
    // A newer period had started: recorded only.
    ASSERT_TRUE(s.wait_typed(10s));
    // The handler began in the first period and finished in the third, so its phrase is kept in
    // the store but does not reach the window.
    EXPECT_THAT(rows(), ElementsAre(Row{"slow phrase", "Code, firefox, xterm"}));
    EXPECT_TRUE(events->lines().empty());
}

TEST_F(Session, FailSafeMidUtteranceKeepsWhatWasDone) {
    SpeechRecognizer& s = make_started();
    // Requests: type one, space, type two <- refused.
    input->fail_request(3, [] {
        throw platform::FailSafeError("Fail-safe triggered: the pointer is in the top-left corner");
    });
    deliver("one two three");
    // The row is written before the typing starts, so a refused key cannot lose the phrase.
    EXPECT_THAT(rows(), ElementsAre(Row{"one two three", "Code, firefox, xterm"}));
    EXPECT_EQ(s.usage_stats().api_calls, 1);
    EXPECT_EQ(s.usage_stats().words_typed, 3);
    // The whole phrase is counted, 3 + 1 + 3 + 1 + 5 = 13, although only "one" and a space were
    // sent.
    EXPECT_EQ(s.usage_stats().characters_typed, 13);
    EXPECT_THAT(events->lines(), ElementsAre("type:one", "key:space", "sleep:50"));
    // The error takes the place of the "Recognized" line and the usage block, which come after the
    // typing.
    EXPECT_THAT(sink.lines(),
                ElementsAre("Error handling result: Fail-safe triggered: the pointer is in the "
                            "top-left corner"));
    EXPECT_TRUE(s.running);

    // The session goes on with the next utterance.
    sink.clear();
    deliver("next");
    EXPECT_EQ(sink.lines().front(), "Recognized: next");
}

TEST_F(Session, SnapshotFailureIsAHandlingError) {
    make_started();
    // The snapshot is taken before storing and typing, so its failure leaves neither a row nor a
    // key press, only the error line.
    snapshot->on_call = [] { throw std::runtime_error("snapshot exploded"); };
    deliver("words");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(events->lines().empty());
    EXPECT_THAT(sink.lines(), ElementsAre("Error handling result: snapshot exploded"));
}

TEST_F(Session, StoreFailureStillCountsTypesAndReports) {
    SpeechRecognizer& s = make_started();
    // The store file becomes something SQLite cannot open.
    fs::remove(dir / "zuxa.db");
    // A directory under the store's name makes each attempt to open it fail, also the later
    // retries.
    fs::create_directory(dir / "zuxa.db");
    deliver("kept anyway");
    EXPECT_THAT(events->lines(), ElementsAre("type:kept", "key:space", "sleep:50", "type:anyway"));
    EXPECT_EQ(s.usage_stats().api_calls, 1);
    // Waits for three lines: two from the session and one from the queue that holds the unsaved
    // phrase.
    ASSERT_TRUE(test::wait_until([&] { return sink.lines().size() == 3; }, 10s))
        << joined(sink.lines());
    // The queue reports from its own thread, so its line may come before or after the session's.
    std::vector<std::string> session_lines;
    int waiting = 0;
    for (const auto& line : sink.lines()) {
        if (line.find("Utterances are waiting to be saved") != std::string::npos)
            ++waiting;
        else
            session_lines.push_back(line);
    }
    EXPECT_EQ(session_lines, (std::vector<std::string>{"Recognized: kept anyway",
                                                       usage_block(11, 2, 1, "0:00:00")}));
    // The waiting is announced once, however many retries have failed by now.
    EXPECT_EQ(waiting, 1) << joined(sink.lines());
}

TEST_F(Session, UtteranceTheLockedStoreRefusesIsTypedAtOnceAndSavedLater) {
    SpeechRecognizer& s = make_started();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "zuxa.db").c_str(), &holder), SQLITE_OK);
    // Keeps the store locked until the COMMIT below, so both phrases have to wait.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    deliver("first words");
    // Both deliveries return while the lock is held, which shows that typing does not depend on
    // the store.
    deliver("second words");
    // Typed and reported without waiting for the store.
    EXPECT_THAT(events->lines(), ElementsAre("type:first", "key:space", "sleep:50", "type:words",
                                             "type:second", "key:space", "sleep:50", "type:words"));
    EXPECT_EQ(s.usage_stats().api_calls, 2);
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& l : sink.lines())
                if (l.rfind("Utterances are waiting to be saved: ", 0) == 0) return true;
            return false;
        },
        10s))
        << joined(sink.lines());
    EXPECT_THAT(sink.lines().front(), "Recognized: first words");

    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // Retries run in the background, so the rows appear some time after the lock is gone, in the
    // order they were said.
    ASSERT_TRUE(test::wait_until([&] { return rows().size() == 2; }, 10s));
    EXPECT_THAT(rows(), ElementsAre(Row{"first words", "Code, firefox, xterm"},
                                    Row{"second words", "Code, firefox, xterm"}));
    // One line for both phrases, sent after they have been written.
    EXPECT_TRUE(test::wait_until(
        [&] { return sink.lines().back() == "Saved 2 waiting utterance(s) to the database"; }, 10s))
        << joined(sink.lines());
}

TEST_F(Session, ListeningTimeAddsUpAcrossStops) {
    SpeechRecognizer& s = make_started();
    clock.advance(65s + 700ms);
    deliver("first");
    // Only closed periods are in the total, so the 65.7 seconds do not show yet.
    EXPECT_EQ(sink.lines().back(), usage_block(5, 1, 1, "0:00:00"));  // the period is still open
    s.stop();
    EXPECT_FALSE(s.usage_stats().session_start);
    clock.advance(10min);  // idle time does not count
    s.start();
    EXPECT_EQ(factory->recognizers.size(), 2u);
    sink.clear();
    deliver("second");
    // The first period now counts, with its fraction cut off: 65.7 seconds read 0:01:05. The
    // characters run on across the stop, 5 + 6 = 11.
    EXPECT_THAT(sink.lines(), ElementsAre("Recognized: second", usage_block(11, 2, 2, "0:01:05")));
}

TEST_F(Session, FailedStopStillClosesTheListeningPeriod) {
    SpeechRecognizer& s = make_started();
    clock.advance(42s);
    // Makes the recogniser's stop throw. The session must still leave the listening state and
    // close the period.
    factory->last().on_stop = [] { throw std::runtime_error("socket already gone"); };
    s.stop();
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.usage_stats().session_start);
    EXPECT_EQ(s.usage_stats().total_time, std::chrono::system_clock::duration(42s));
}

TEST_F(Session, PeriodWithTheClockSetBackAddsNothing) {
    SpeechRecognizer& s = make_started();
    clock.advance(30s);
    s.stop();
    s.start();
    // The period now ends before it began. Its negative length is left out, so the total stays at
    // the 30 seconds of the first one.
    clock.advance(-5min);  // the clock was set back while listening
    s.stop();
    EXPECT_FALSE(s.usage_stats().session_start);
    EXPECT_EQ(s.usage_stats().total_time, std::chrono::system_clock::duration(30s));
}

TEST_F(Session, CancellationIsReportedWithItsCodeAndListeningGoesOn) {
    SpeechRecognizer& s = make_started();
    // The listener hears of each cancellation during listening, whatever its code, so its count
    // rises along with the panel lines.
    std::vector<speech::CancellationErrorCode> heard;
    s.set_cancel_listener(
        [&](const speech::CancellationDetails& d) { heard.push_back(d.error_code); });
    speech::CancellationDetails details;
    details.reason = speech::CancellationReason::Error;
    details.error_code = speech::CancellationErrorCode::AuthenticationFailure;
    details.error_details = "401 Unauthorized";
    factory->last().canceled(details);
    details.error_code = speech::CancellationErrorCode::RuntimeError;
    details.error_details = "The microphone was lost: the device went away";
    factory->last().canceled(details);
    // The authentication failure is reported by its code alone, although it had details too; the
    // runtime error adds its details, because its code does not tell what happened.
    EXPECT_THAT(sink.lines(),
                ElementsAre("Recognition canceled: AuthenticationFailure",
                            "Recognition canceled: RuntimeError (The microphone was lost: the "
                            "device went away)"));
    EXPECT_TRUE(s.running);
    EXPECT_EQ(heard.size(), 2u);

    // The end of the input stream is no error: its reason is the line.
    sink.clear();
    speech::CancellationDetails end_of_stream;
    // No error code is set here, so the line names the reason instead.
    end_of_stream.reason = speech::CancellationReason::EndOfStream;
    factory->last().canceled(end_of_stream);
    EXPECT_THAT(sink.lines(), ElementsAre("Recognition canceled: EndOfStream"));
    EXPECT_EQ(heard.size(), 3u);
    sink.clear();

    // A cancellation while the period is stopping changes nothing the window shows.
    factory->last().on_stop = [&] { factory->last().canceled(details); };
    s.stop();
    ASSERT_TRUE(s.wait_stopped(5s));
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_TRUE(sink.lines().empty());
}

// Word of the connection reaches the listener while listening, and only then.
TEST_F(Session, ReconnectionsReachTheListenerWhileListening) {
    SpeechRecognizer& s = make_started();
    std::vector<bool> heard;
    s.set_reconnect_listener([&](bool retrying) { heard.push_back(retrying); });
    // Shows that start() connected the handler; calling an empty one below would throw.
    ASSERT_TRUE(factory->last().reconnecting);
    factory->last().reconnecting(true);
    factory->last().reconnecting(false);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    EXPECT_TRUE(sink.lines().empty());  // the window says it, not the session

    // A listener that throws is logged, and listening goes on.
    s.set_reconnect_listener([](bool) { throw std::runtime_error("window gone"); });
    factory->last().reconnecting(true);
    EXPECT_TRUE(s.running);

    // Once stopping, a late word from the old period reaches nobody.
    s.set_reconnect_listener([&](bool retrying) { heard.push_back(retrying); });
    // Sends the word from within the stop, so it belongs to a period that is already ending, and
    // the count stays at two.
    factory->last().on_stop = [&] { factory->last().reconnecting(true); };
    s.stop();
    ASSERT_TRUE(s.wait_stopped(5s));
    EXPECT_EQ(heard.size(), 2u);
}

// A slow snapshot on one result: a second result from another source waits for the first to be
// typed and reported completely.
TEST_F(Session, SlowSnapshotKeepsResultsInOrderAndWhole) {
    make_started();
    std::mutex mutex;
    std::condition_variable changed;
    bool first_in_snapshot = false;
    bool release = false;
    std::atomic<int> calls{0};
    snapshot->on_call = [&] {
        // Holds the first call only. The count is atomic because the two deliveries run on
        // different threads.
        if (calls++ != 0) return;
        std::unique_lock lock(mutex);
        first_in_snapshot = true;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return release; });
    };
    auto first = std::async(std::launch::async, [&] { deliver("alpha beta"); });
    {
        std::unique_lock lock(mutex);
        // Makes sure "alpha beta" is being handled before the second thread starts; otherwise
        // either phrase could come first.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return first_in_snapshot; }));
    }
    auto second = std::async(std::launch::async, [&] { deliver("gamma delta"); });
    // The second result waits for the first, however long its snapshot takes.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(events->lines().empty());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    first.get();
    second.get();
    // The words of the two phrases do not mix, and the second begins only after the first is
    // complete.
    EXPECT_THAT(events->lines(), ElementsAre("type:alpha", "key:space", "sleep:50", "type:beta",
                                             "type:gamma", "key:space", "sleep:50", "type:delta"));
    // Each usage block directly follows its own phrase. The totals go from 10 characters to 10 +
    // 11 = 21.
    EXPECT_THAT(sink.lines(),
                ElementsAre("Recognized: alpha beta", usage_block(10, 2, 1, "0:00:00"),
                            "Recognized: gamma delta", usage_block(21, 4, 2, "0:00:00")));
    EXPECT_THAT(rows(), ElementsAre(Row{"alpha beta", "Code, firefox, xterm"},
                                    Row{"gamma delta", "Code, firefox, xterm"}));
}

// By default read-aloud asks the X display for the selection, not PowerShell for the
// clipboard; a display that cannot be reached is a reported failure, and the other commands
// work on.
TEST_F(Session, DefaultReadAloudAsksTheDisplayNotPowerShell) {
    const char* old_display = std::getenv("DISPLAY");
    // Copied, since changing the variable may invalidate the pointer that getenv returned.
    const std::string saved = old_display ? old_display : "";
    ::setenv("DISPLAY", ":987654", 1);
    SpeechRecognizerDeps d = deps();
    // Leaving both out makes the session use its own defaults, which is what this test is about.
    d.clipboard = nullptr;
    d.selection = nullptr;
    session = std::make_unique<SpeechRecognizer>([this](const std::string& l) { sink(l); }, d);
    session->start();
    sink.clear();
    deliver("Zuxa read this");
    // A variable that was not set is removed again rather than left empty, so later tests find the
    // environment as it was.
    if (old_display) {
        ::setenv("DISPLAY", saved.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    EXPECT_THAT(sink.lines(), ElementsAre("Error executing command 'speak_selection': the "
                                          "selection cannot be read: the X display cannot be "
                                          "opened"));
    deliver("zuxa scroll down");
    EXPECT_EQ(sink.lines().back(), "Command: Scrolled down");
    // Down is a negative amount. The command goes through the fake input, so the unreachable
    // display does not affect it.
    EXPECT_THAT(events->lines(), ElementsAre("scroll:-600"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(Session, ReportFailureInTheSinkDoesNotEscape) {
    session = std::make_unique<SpeechRecognizer>(
        [](const std::string& line) {
            // Throws on the report that follows the typing, as a panel that has gone away might.
            if (line.rfind("Recognized: ", 0) == 0) throw std::runtime_error("window gone");
        },
        deps());
    session->start();
    // Calls the recogniser directly instead of the fixture's deliver(), so an exception that
    // escaped the handler would be caught by this check.
    EXPECT_NO_THROW(factory->last().deliver("hello"));
    // The phrase was stored before it was reported, so the failed report cannot cost the row.
    EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace zuxa
