/*
 * Pins how spoken text becomes a command, and what carrying it out does to the keys, the
 * clipboard, the speech output and the report lines. Detection is tested by static calls on plain
 * text. Execution runs on a fixture of recording fakes, where keys and pauses go into one event
 * log so that their order can be compared. Derived fixtures add a phrase that was just typed,
 * forced clipboard failures, and the PowerShell clipboard class run on a small shell script.
 * Throughout, a known command that fails still counts as handled: it returns true and the error
 * goes to the sink as a line.
 */
#include "speech/voice_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/input_synthesizer.h"
#include "platform/powershell_clipboard.h"
#include "speech/speech_fakes.h"
#include "support/temp_dir.h"

namespace zuxa {
namespace {

using test::EventLog;
using test::FakeClipboard;
using test::FakeInput;
using test::FakeSynthesizer;
using test::LineCollector;
using ::testing::ElementsAre;

// One row of the detection table. The text is a bare pointer, which holds because the rows are
// built from string literals.
struct DetectionCase {
    const char* text;
    // No value means that the text is dictation, not a command.
    std::optional<DetectedCommand> expected;
};

const DetectedCommand ENTER{"enter", {}};
// Both directions carry a positive amount. The direction lies in the name alone, and the sign is
// put on when the command is carried out, where scrolling down by 600 is logged as scroll:-600.
const DetectedCommand UP{"scroll_up", {{"amount", 600}}};
const DetectedCommand DOWN{"scroll_down", {{"amount", 600}}};
const DetectedCommand SPEAK{"speak_selection", {}};
const DetectedCommand NEW_LINE{"new_line", {}};
const DetectedCommand NEW_PARAGRAPH{"new_paragraph", {}};
const DetectedCommand TAB{"tab", {}};
const DetectedCommand SCRATCH{"scratch_that", {}};
const DetectedCommand OFF_RECORD{"off_the_record", {}};
const DetectedCommand ON_RECORD{"on_the_record", {}};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DetectionCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const DetectionCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class Detection : public ::testing::TestWithParam<DetectionCase> {};

// Detection is static and needs no input, clipboard or sink, so the table runs without the fakes.
TEST_P(Detection, FindsTheCommand) {
    const DetectionCase& c = GetParam();
    EXPECT_EQ(VoiceCommands::detect_command(c.text), c.expected) << "text: \"" << c.text << "\"";
}

// Distances are to "zuxa", and up to 2 arms a command: "tuna" changes t and n, "USA" adds z and
// changes s, so both count, while "zebra" needs 3. As ordinary words are that close, the
// formatting, scratch and record commands have a stricter form: the wake word first, then the
// phrase, with little else around it. A closing "please" or a leading "go" or "back" passes, but
// "Zuxa, please tab" does not. Enter, scrolling and reading aloud accept their words anywhere in
// the text.
INSTANTIATE_TEST_SUITE_P(
    Table, Detection,
    ::testing::Values(
        // The wake word anywhere, in any case, with punctuation around it.
        DetectionCase{"zuxa enter", ENTER}, DetectionCase{"please press enter, Zuxa.", ENTER},
        DetectionCase{"ZUXA ENTER", ENTER}, DetectionCase{"Zuxa's enter", ENTER},
        DetectionCase{"enter zuxa!", ENTER}, DetectionCase{"zuxa-enter", ENTER},
        DetectionCase{"\xC3\xBC"
                      "ber zuxa enter",
                      ENTER},
        // Words within distance 1 and 2 arm the commands too.
        DetectionCase{"zuxo enter", ENTER}, DetectionCase{"zuka enter", ENTER},
        DetectionCase{"tux enter", ENTER}, DetectionCase{"zulu enter", ENTER},
        DetectionCase{"tuba enter", ENTER}, DetectionCase{"puma enter", ENTER},
        DetectionCase{"luxe enter", ENTER},
        // Two letters in the wake word's order are at distance 2; one letter never counts.
        DetectionCase{"zu enter", ENTER}, DetectionCase{"zx enter", ENTER},
        DetectionCase{"za enter", ENTER}, DetectionCase{"ux enter", ENTER},
        DetectionCase{"ua enter", ENTER}, DetectionCase{"xa enter", ENTER},
        DetectionCase{"au enter", std::nullopt}, DetectionCase{"z enter", std::nullopt},
        DetectionCase{"a enter", std::nullopt}, DetectionCase{"x u enter", std::nullopt},
        DetectionCase{"zebra enter", std::nullopt}, DetectionCase{"zuxaenter", std::nullopt},
        // Keywords without a wake token are dictation.
        DetectionCase{"enter", std::nullopt}, DetectionCase{"scroll up please", std::nullopt},
        // The rule order: enter beats scrolling, up beats down.
        DetectionCase{"zuxa scroll up", UP}, DetectionCase{"up zuxa, scroll", UP},
        DetectionCase{"zuxa scroll down", DOWN}, DetectionCase{"Zuxa, scroll down up", UP},
        DetectionCase{"zuxa scroll up and enter", ENTER},
        DetectionCase{"zuxa scroll", std::nullopt}, DetectionCase{"zuxa up", std::nullopt},
        DetectionCase{"zuxa scrolling down", std::nullopt},
        // Reading aloud needs an object word.
        DetectionCase{"zuxa read this", SPEAK},
        DetectionCase{"Zuxa, speak the selected text.", SPEAK},
        DetectionCase{"text zuxa read", SPEAK}, DetectionCase{"zuxa speak selection", SPEAK},
        DetectionCase{"zuxa speak", std::nullopt},
        DetectionCase{"zuxa read the news", std::nullopt},
        DetectionCase{"zuxa entering the room", std::nullopt},
        // Formatting, taking back and the record switch, spoken the ways people say them.
        DetectionCase{"zuxa new line", NEW_LINE}, DetectionCase{"Zuxa, new line.", NEW_LINE},
        DetectionCase{"tux new-line", NEW_LINE}, DetectionCase{"zuxa new paragraph", NEW_PARAGRAPH},
        DetectionCase{"Zuxa: new paragraph, please", NEW_PARAGRAPH}, DetectionCase{"zuxa tab", TAB},
        DetectionCase{"Zuxa, tab please.", TAB}, DetectionCase{"Tuna, new line.", NEW_LINE},
        DetectionCase{"USA undo that", SCRATCH}, DetectionCase{"Zuxa undo that!", SCRATCH},
        DetectionCase{"ZUXA TAB!", TAB}, DetectionCase{"zuxa scratch that", SCRATCH},
        DetectionCase{"Zuxa, undo that.", SCRATCH}, DetectionCase{"zulu scratch that", SCRATCH},
        DetectionCase{"zuxa off the record", OFF_RECORD},
        DetectionCase{"Zuxa, go off the record.", OFF_RECORD},
        DetectionCase{"zuxa on the record", ON_RECORD},
        DetectionCase{"Zuxa, back on the record!", ON_RECORD},
        // Enter and scrolling keep their place before the new words.
        DetectionCase{"zuxa enter a new line", ENTER}, DetectionCase{"zuxa scroll up tab", UP},
        // Half a command, or no wake token, is dictation.
        DetectionCase{"new line", std::nullopt}, DetectionCase{"tab", std::nullopt},
        DetectionCase{"scratch that", std::nullopt}, DetectionCase{"undo that", std::nullopt},
        DetectionCase{"off the record", std::nullopt}, DetectionCase{"zuxa new", std::nullopt},
        DetectionCase{"zuxa line", std::nullopt}, DetectionCase{"zuxa scratch", std::nullopt},
        DetectionCase{"zuxa undo", std::nullopt}, DetectionCase{"zuxa the record", std::nullopt},
        DetectionCase{"zuxa tablet", std::nullopt},
        // They count only said on their own after the wake word: inside a sentence, or with
        // more words, they are dictation.
        DetectionCase{"Can the USA undo that decision?", std::nullopt},
        DetectionCase{"We need a new line of credit in the USA.", std::nullopt},
        DetectionCase{"Put the tuna on my tab.", std::nullopt},
        DetectionCase{"Luna went off the record.", std::nullopt},
        DetectionCase{"Cuba is back on the record.", std::nullopt},
        DetectionCase{"The zulu said scratch that", std::nullopt},
        DetectionCase{"Zuxa, new line of credit.", std::nullopt},
        DetectionCase{"Zuxa, please tab", std::nullopt},
        DetectionCase{"line zuxa new", std::nullopt},
        DetectionCase{"zuxa new line new paragraph", std::nullopt},
        DetectionCase{"new line zuxa", std::nullopt}, DetectionCase{"zuxa please", std::nullopt},
        // No tokens at all.
        DetectionCase{"", std::nullopt}, DetectionCase{"1234, 56!", std::nullopt},
        DetectionCase{"   ", std::nullopt}));

TEST(Normalization, MakesEverythingButAsciiLettersASeparator) {
    const auto [cleaned, tokens] = VoiceCommands::normalize_text("Hello, World! It's 9am");
    // Characters are replaced one for one and runs are not joined: the comma and the blank after
    // it give two blanks, as do the blank and the 9 before "am". Only the token list is free of
    // them.
    EXPECT_EQ(cleaned, "hello  world  it s  am");
    EXPECT_THAT(tokens, ElementsAre("hello", "world", "it", "s", "am"));

    // One blank per accented character, white space kept as it is.
    const auto accented = VoiceCommands::normalize_text("Na\xC3\xAFve\tZUXA");
    // The two bytes of ï give a single blank, and the tab stays a tab.
    EXPECT_EQ(accented.first, "na ve\tzuxa");
    EXPECT_THAT(accented.second, ElementsAre("na", "ve", "zuxa"));

    // Text without ASCII letters gives an empty token list, not a list with an empty token.
    EXPECT_TRUE(VoiceCommands::normalize_text("12-34 ...").second.empty());
}

TEST(Levenshtein, CountsUnitEdits) {
    struct Case {
        const char* a;
        const char* b;
        int distance;
    };
    // The short rows explain the detection table: "zu" only lacks two letters, so its distance is
    // 2, while "au" must change a to z and then add x and a, which makes 3. The kitten pair is
    // given both ways round to show that the order of the arguments does not matter.
    for (const Case& c :
         {Case{"", "", 0}, Case{"", "abc", 3}, Case{"abc", "", 3}, Case{"zuxa", "zuxa", 0},
          Case{"kitten", "sitting", 3}, Case{"sitting", "kitten", 3}, Case{"flaw", "lawn", 2},
          Case{"zu", "zuxa", 2}, Case{"au", "zuxa", 3}, Case{"z", "zuxa", 3},
          Case{"zuxaenter", "zuxa", 5}, Case{"tuba", "zuxa", 2}}) {
        EXPECT_EQ(VoiceCommands::_levenshtein(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
}

// "LUXE" passes once its case is ignored, with l and e changed. The empty text is four insertions
// away and must not count.
TEST(WakeWord, IgnoresCaseAndAllowsTwoEdits) {
    EXPECT_TRUE(VoiceCommands::is_wake_word("ZuXa"));
    EXPECT_TRUE(VoiceCommands::is_wake_word("LUXE"));
    EXPECT_FALSE(VoiceCommands::is_wake_word("zebra"));
    EXPECT_FALSE(VoiceCommands::is_wake_word(""));
}

// The commands against recording fakes.
class Commands : public ::testing::Test {
  protected:
    // The fields below are initialised before this body runs, so the fakes exist here. The copy
    // hook plays the focused application: with a selection it overwrites the clipboard, without
    // one it leaves the old content in place, as a copy with nothing selected does.
    Commands() {
        clipboard->text = "previous";
        input->on_copy = [this] {
            if (selection) clipboard->text = *selection;
        };
    }

    // The callbacks capture the fixture, so the returned object must not outlive it. Without a
    // synthesizer a null pointer is passed, which the command has to cope with.
    VoiceCommands make(bool with_synthesizer = true) {
        return VoiceCommands([this](const std::string& line) { sink(line); },
                             [this]() -> platform::InputSynthesizer& { return *input; }, clipboard,
                             with_synthesizer ? synthesizer : nullptr,
                             [this](std::chrono::milliseconds pause) {
                                 // The pause is logged instead of slept, in the same log as the
                                 // keys, so a test can check both its length and its place in the
                                 // order.
                                 events->add("sleep:" + std::to_string(pause.count()));
                             });
    }

    // Has to be declared before the input fake, which takes this log in its own initialiser.
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>(events);
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeSynthesizer> synthesizer = std::make_shared<FakeSynthesizer>();
    std::optional<std::string> selection;  // what the focused application copies
    LineCollector sink;
};

// The amount is taken from the arguments when it is there. With no arguments at all, or with
// arguments that lack "amount", scrolling falls back to 600, which the third and fifth calls show.
TEST_F(Commands, EnterAndScrollingReportAndReturnTrue) {
    VoiceCommands commands = make();
    EXPECT_TRUE(commands.execute_command("enter", CommandArguments{}));
    EXPECT_TRUE(commands.execute_command("scroll_up", CommandArguments{{"amount", 600}}));
    EXPECT_TRUE(commands.execute_command("scroll_down", std::nullopt));
    EXPECT_TRUE(commands.execute_command("scroll_up", CommandArguments{{"amount", 240}}));
    EXPECT_TRUE(commands.execute_command("scroll_down", CommandArguments{{"other", 5}}));
    EXPECT_THAT(events->lines(),
                ElementsAre("key:enter", "scroll:600", "scroll:-600", "scroll:240", "scroll:-600"));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Enter pressed", "Command: Scrolled up",
                                          "Command: Scrolled down", "Command: Scrolled up",
                                          "Command: Scrolled down"));
}

// A new paragraph is two Enter presses, so the log holds three of them before the tab: one for the
// new line and two for the paragraph.
TEST_F(Commands, FormattingCommandsPressTheirKeys) {
    VoiceCommands commands = make();
    EXPECT_TRUE(commands.execute_command("new_line", std::nullopt));
    EXPECT_TRUE(commands.execute_command("new_paragraph", std::nullopt));
    EXPECT_TRUE(commands.execute_command("tab", std::nullopt));
    EXPECT_THAT(events->lines(), ElementsAre("key:enter", "key:enter", "key:enter", "key:tab"));
    EXPECT_THAT(sink.lines(),
                ElementsAre("Command: New line", "Command: New paragraph", "Command: Tab"));
}

// "scratch that" with the last phrase `hello world` (11 characters) typed into window 1.
class Scratch : public Commands {
  protected:
    // Sets up the state after a dictated phrase: a row to mark, 11 characters to erase and window
    // 1 as the place they went to. The hook reads mark_answer when it is called, so a test can
    // still change the answer later. The second hook is left empty.
    Scratch() {
        commands.set_session_hooks({[this](const PendingUtterance& u) {
                                        marked.push_back(u.speech_text);
                                        return mark_answer;
                                    },
                                    {}});
        commands.phrase_typed({PendingUtterance{"2024-01-02 10:00:00.000001", "hello world", ""},
                               11, std::uint64_t{1}});
    }
    // Keeps only the backspaces. Tests compare this with the size of the whole log when they must
    // also rule out other keys.
    std::vector<std::string> backspaces() const {
        std::vector<std::string> keys;
        for (const auto& e : events->lines())
            if (e == "key:backspace") keys.push_back(e);
        return keys;
    }

    // Initialised after the fields of the base class, so the fakes that make() hands over already
    // exist, and destroyed before them.
    VoiceCommands commands = make();
    std::vector<std::string> marked;
    bool mark_answer = true;
};

TEST_F(Scratch, ErasesWhatThePhraseTypedAndMarksItsRowOnce) {
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_EQ(backspaces().size(), 11u);
    // The same number as the backspaces, so no other key or pause was logged.
    EXPECT_EQ(events->lines().size(), 11u);
    EXPECT_THAT(marked, ElementsAre("hello world"));
    // A second one has nothing left to take back: never erases text typed before the phrase.
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_EQ(events->lines().size(), 11u);
    EXPECT_THAT(sink.lines(),
                ElementsAre("Command: Scratched the last phrase", "Command: Nothing to scratch"));
}

// A refusal must not use up the phrase. Nothing is erased or marked while window 2 has the focus,
// and once window 1 has it again the same phrase can still be taken back.
TEST_F(Scratch, RefusesWhenTheFocusMovedAndKeepsTheRow) {
    input->set_focus(2);
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_TRUE(marked.empty());
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Not scratched: the focus is no longer in the "
                                          "window the phrase went to"));
    // Back in the window, it may still be taken back.
    input->set_focus(1);
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_EQ(backspaces().size(), 11u);
}

// An unknown focus is treated as a refusal, not as a match, because backspaces sent to the wrong
// window would delete someone's other text.
TEST_F(Scratch, RefusesWhenTheFocusCannotBeTold) {
    input->set_focus(std::nullopt);
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_TRUE(marked.empty());
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Not scratched: the window the phrase went to "
                                          "cannot be told"));
}

// After another key the last characters before the cursor are no longer just the phrase, so
// erasing by count would hit the wrong text. The phrase is given up, and the key that caused it is
// remembered for the answer.
TEST_F(Scratch, AnythingTypedSinceLeavesNothingToScratchAndSaysWhy) {
    struct Case {
        const char* typing;
        const char* said;
    };
    for (const Case& c :
         {Case{"enter", "Command: Not scratched: Enter was pressed after it"},
          Case{"new_line", "Command: Not scratched: a new line was typed after it"},
          Case{"new_paragraph", "Command: Not scratched: a new paragraph was typed after it"},
          Case{"tab", "Command: Not scratched: a tab was typed after it"}}) {
        // A fresh phrase in each round, without a row, because the key of the round before has
        // used up the last one. It also clears the reason left by that key.
        commands.phrase_typed({std::nullopt, 3, std::uint64_t{1}});
        commands.execute_command(c.typing, std::nullopt);
        // Drops what the key itself logged and reported, so the checks below see the scratch
        // alone.
        events->clear();
        sink.clear();
        EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
        EXPECT_TRUE(events->lines().empty()) << c.typing;
        EXPECT_THAT(sink.lines(), ElementsAre(c.said)) << c.typing;
    }
    // With no phrase before the key, or once the next phrase was typed, there is no such reason.
    commands.forget_typed_phrase();
    commands.execute_command("tab", std::nullopt);
    commands.phrase_typed({std::nullopt, 3, std::uint64_t{1}});
    commands.execute_command("scratch_that", std::nullopt);
    sink.clear();
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Nothing to scratch"));
}

// Scrolling sends input but adds no characters, so the count of 11 still fits the text before the
// cursor.
TEST_F(Scratch, ScrollingInBetweenTypesNothingSoItStillWorks) {
    commands.execute_command("scroll_down", std::nullopt);
    events->clear();
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_EQ(backspaces().size(), 11u);
}

TEST_F(Scratch, APhraseThatWasNotTypedIsOnlyMarked) {
    // Replaces the phrase from the constructor. With zero characters there is nothing to erase, so
    // the missing window is no ground for a refusal and the row is marked straight away.
    commands.phrase_typed({PendingUtterance{"t", "not typed", ""}, 0, std::nullopt});
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_THAT(marked, ElementsAre("not typed"));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Scratched the last phrase"));
}

// The erasing does not depend on the row: all 11 characters are gone, and only the report tells
// that marking did not work.
TEST_F(Scratch, ARowThatCannotBeMarkedIsSaid) {
    mark_answer = false;
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_EQ(backspaces().size(), 11u);
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Scratched the last phrase, but its record "
                                          "was not found to mark"));
}

TEST_F(Scratch, AFailedBackspaceIsReportedAndNeverRepeated) {
    // The fourth request throws, so three of the 11 characters are erased and 8 remain. Trying
    // again with the full count would take 3 characters from before the phrase. For that reason
    // the phrase is given up after a failure, and its row stays unmarked.
    input->fail_request(4,
                        [] { throw platform::FailSafeError("pointer in the fail-safe corner"); });
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_EQ(backspaces().size(), 3u);
    EXPECT_TRUE(marked.empty());
    EXPECT_TRUE(commands.execute_command("scratch_that", std::nullopt));
    EXPECT_EQ(backspaces().size(), 3u);
    EXPECT_THAT(sink.lines(),
                ElementsAre("Error executing command 'scratch_that': pointer in the fail-safe "
                            "corner",
                            "Command: Nothing to scratch"));
}

// False is the answer for a name that is not known, the empty one included, and nothing is sent or
// reported then.
TEST_F(Commands, UnknownNameDoesNothing) {
    VoiceCommands commands = make();
    EXPECT_FALSE(commands.execute_command("jump", std::nullopt));
    EXPECT_FALSE(commands.execute_command("", CommandArguments{}));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_TRUE(sink.lines().empty());
}

TEST_F(Commands, RefusedInputIsReportedAndStillHandled) {
    VoiceCommands commands = make();
    input->fail_request(1,
                        [] { throw platform::FailSafeError("pointer in the fail-safe corner"); });
    EXPECT_TRUE(commands.execute_command("enter", std::nullopt));
    // The fake counts requests from its creation, and the refused Enter was the first, so the
    // scroll is number 2.
    input->fail_request(2, [] { throw platform::InputError("XTest refused the event"); });
    EXPECT_TRUE(commands.execute_command("scroll_down", std::nullopt));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_THAT(sink.lines(),
                ElementsAre("Error executing command 'enter': pointer in the fail-safe corner",
                            "Error executing command 'scroll_down': XTest refused the event"));
}

// The steps are: read the old content, send the copy, wait 150 ms, read the selection, write the
// old content back. The wait matters because another application does the copying and needs time
// to fill the clipboard. Only the spoken text is trimmed.
TEST_F(Commands, SpeaksTheTrimmedSelectionAndRestoresTheClipboard) {
    selection = "  the selected words \n";
    VoiceCommands commands = make();
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    EXPECT_THAT(synthesizer->spoken, ElementsAre("the selected words"));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Spoke selected text"));
    EXPECT_THAT(events->lines(), ElementsAre("copy", "sleep:150"));
    EXPECT_EQ(clipboard->text, "previous");
    // One read for the content to restore and one for the selection.
    EXPECT_EQ(clipboard->reads, 2);
}

// When the copy changes nothing, the second read finds the old content, and that is what gets
// spoken. If it is only white space, nothing is spoken, and it still comes back untrimmed.
TEST_F(Commands, NothingCopiedReadsThePreviousContent) {
    VoiceCommands commands = make();
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    EXPECT_THAT(synthesizer->spoken, ElementsAre("previous"));

    clipboard->text = " \n ";
    sink.clear();
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: No selected text to speak"));
    EXPECT_EQ(synthesizer->spoken.size(), 1u);
    EXPECT_EQ(clipboard->text, " \n ");
}

// Covers a missing synthesizer and a failing one, each of which adds its own line. The third
// outcome, plain success, is checked in the test of the trimmed selection.
TEST_F(Commands, SpeakingHasThreeOutcomes) {
    selection = "hello";
    {
        VoiceCommands commands = make(/*with_synthesizer=*/false);
        commands.execute_command("speak_selection", std::nullopt);
        EXPECT_THAT(sink.lines(),
                    ElementsAre("Speech synthesizer unavailable", "Command: Spoke selected text"));
    }
    sink.clear();
    synthesizer->fail = true;
    {
        VoiceCommands commands = make();
        commands.execute_command("speak_selection", std::nullopt);
        EXPECT_THAT(sink.lines(), ElementsAre("Error speaking text: audio device busy",
                                              "Command: Spoke selected text"));
    }
}

// If the old content cannot be read there is nothing to restore it from, so the copy must not be
// sent at all and the clipboard must not be written.
TEST_F(Commands, FirstClipboardReadFailingChangesNothing) {
    clipboard->fail_read = 1;
    VoiceCommands commands = make();
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    EXPECT_THAT(sink.lines(),
                ElementsAre("Error executing command 'speak_selection': clipboard read failed"));
    EXPECT_TRUE(events->lines().empty());
    EXPECT_EQ(clipboard->writes, 0);
}

// What is read aloud has a bound: a longer selection (from the selection reader or through the
// clipboard alike) is read as its first characters, and the cut is reported; one of exactly
// the bound is read whole.
TEST_F(Commands, ALongSelectionIsCutToTheBoundAndSaidSo) {
    const std::size_t max = VoiceCommands::MAX_SPOKEN_CHARACTERS;
    std::string exact;
    // Mixes characters of two, one and three bytes, so that three characters take six bytes. A
    // bound counted in bytes would cut this text, although it has exactly the allowed number of
    // characters.
    for (std::size_t i = 0; i < max; ++i) exact += i % 3 == 0 ? "é" : i % 3 == 1 ? "b" : "€";
    // The first character past the bound has two bytes, so a cut that is off by one, or falls
    // inside a character, shows up in the comparison.
    const std::string longer = exact + "ü" + std::string(2'000'000, 'x');
    const std::string report = "Command: The selection is longer than " + std::to_string(max) +
                               " characters; reading the first " + std::to_string(max);
    for (const bool from_reader : {false, true}) {
        SCOPED_TRACE(from_reader ? "selection reader" : "clipboard");
        auto reader = std::make_shared<test::FakeSelection>();
        // Built directly because make() has no parameter for the selection reader. With a null
        // reader the text comes through the clipboard.
        VoiceCommands commands([this](const std::string& line) { sink(line); },
                               [this]() -> platform::InputSynthesizer& { return *input; },
                               clipboard, synthesizer, [](std::chrono::milliseconds) {},
                               from_reader ? reader : nullptr);
        synthesizer->spoken.clear();
        sink.clear();
        // Both sources get the text in either round, and the round decides which one is used.
        selection = exact;
        reader->text = exact;
        EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
        selection = longer;
        reader->text = longer;
        EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
        // The same text twice: the first was read whole, the second was cut back to it. The cut is
        // reported before the closing line.
        EXPECT_THAT(synthesizer->spoken, ElementsAre(exact, exact));
        EXPECT_THAT(sink.lines(), ElementsAre("Command: Spoke selected text", report,
                                              "Command: Spoke selected text"));
    }
}

// The selection was already read when writing back fails, so it is still returned. The failed
// attempt counts as one write.
TEST_F(Commands, RestoreFailureIsIgnored) {
    selection = "copied";
    clipboard->fail_writes = true;
    VoiceCommands commands = make();
    EXPECT_EQ(commands._get_selected_text_via_clipboard(), "copied");
    EXPECT_EQ(clipboard->writes, 1);
}

// Every path gives the previous text back exactly, whatever characters it holds.
struct RestoreCase {
    // Names the way the command goes and is compared as text in the test. Any name other than the
    // two failures runs without a forced error.
    const char* path;
    std::string previous;
};

// Prints the path alone, which keeps line breaks and quotes of the previous text out of the test
// output.
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.path;
}

// Uses WithParamInterface because Commands already derives from Test. TestWithParam would bring in
// a second Test base.
class ClipboardRestore : public Commands, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(ClipboardRestore, PreviousContentComesBack) {
    const RestoreCase& c = GetParam();
    clipboard->text = c.previous;
    selection = "selected";
    // A std::string, so that == below compares the characters and not two pointers.
    const std::string path = c.path;
    if (path == "copy fails") {
        input->fail_request(1, [] { throw platform::FailSafeError("fail-safe"); });
    } else if (path == "second read fails") {
        // The second read comes after the copy, when the clipboard already holds "selected". This
        // is the case where skipping the restore would lose the user's content.
        clipboard->fail_read = 2;
    }
    VoiceCommands commands = make();
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    EXPECT_EQ(clipboard->text, c.previous);
    // Exactly one write on each path, also where the copy was refused and the content never
    // changed.
    EXPECT_EQ(clipboard->writes, 1);
    if (path == "success") {
        EXPECT_THAT(synthesizer->spoken, ElementsAre("selected"));
    } else {
        EXPECT_TRUE(synthesizer->spoken.empty());
        // An assertion that ends the test, since the next line indexes the first report.
        ASSERT_EQ(sink.lines().size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(sink.lines()[0].rfind("Error executing command 'speak_selection': ", 0), 0u);
    }
}

// Quotes, variables, command substitutions, a CRLF and a tab: text that a shell would expand, or
// that would end a quoted string, if it were ever placed on a command line.
const std::string AWKWARD = "say \"hi\" & 'bye'; $env:PATH `whoami` $(rm -rf ~)\r\nline two\n\ttab";

// The empty text is a case of its own: it has to be written back too, not taken for having nothing
// to restore.
INSTANTIATE_TEST_SUITE_P(Paths, ClipboardRestore,
                         ::testing::Values(RestoreCase{"success", "plain"},
                                           RestoreCase{"success", AWKWARD},
                                           RestoreCase{"success", ""},
                                           RestoreCase{"copy fails", AWKWARD},
                                           RestoreCase{"second read fails", AWKWARD}));

// The real PowerShell clipboard against a stand-in "powershell" program that keeps the clipboard
// in a file and logs every command it is asked to run.
class RealClipboard : public Commands {
  protected:
    void SetUp() override {
        program = dir / "powershell";
        // The script takes the command from its third argument, logs it as a line, and then either
        // stores its standard input or prints the stored file. Anything else exits with 1. The
        // stream is a temporary that closes at the end of the statement, so the file is complete
        // and no longer open for writing when it is run.
        std::ofstream(program) << "#!/bin/sh\n"
                                  "dir=$(dirname \"$0\")\n"
                                  "printf '%s\\n' \"$3\" >> \"$dir/commands.log\"\n"
                                  "case \"$3\" in\n"
                                  "  *Set-Clipboard*) cat > \"$dir/clipboard\" ;;\n"
                                  "  *Get-Clipboard*) cat \"$dir/clipboard\" ;;\n"
                                  "  *) exit 1 ;;\n"
                                  "esac\n";
        // A newly created file is normally not executable, so without this the script could not be
        // started.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        clipboard_file = dir / "clipboard";
    }

    // Binary mode, so that \r\n is compared as it was stored. A file that does not exist reads as
    // empty text.
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    void write_clipboard(const std::string& text) {
        std::ofstream(clipboard_file, std::ios::binary) << text;
    }

    // Only the clipboard is the production class here. Input and speech stay fakes, and the pause
    // does nothing, so the tests do not wait.
    VoiceCommands make_real(const std::string& powershell) {
        return VoiceCommands([this](const std::string& line) { sink(line); },
                             [this]() -> platform::InputSynthesizer& { return *input; },
                             std::make_shared<platform::PowerShellClipboard>(powershell),
                             synthesizer, [](std::chrono::milliseconds) {});
    }

    test::TempDir temp_dir;
    // Must stay below temp_dir, because fields are initialised in the order of their declaration.
    const std::filesystem::path dir = temp_dir.path();
    std::filesystem::path program;
    std::filesystem::path clipboard_file;
};

TEST_F(RealClipboard, AwkwardTextIsRestoredExactlyAndNeverRun) {
    // Adds two commands that would create the files "ran" and "ran2" if a shell ever evaluated the
    // clipboard text. Their absence at the end shows that the text went through as data.
    const std::string previous = AWKWARD + " $(touch " + (dir / "ran").string() + ") `touch " +
                                 (dir / "ran2").string() + "`";
    write_clipboard(previous);
    input->on_copy = [this] { write_clipboard("the selection"); };
    VoiceCommands commands = make_real(program.string());
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    EXPECT_THAT(sink.lines(), ElementsAre("Command: Spoke selected text"));
    EXPECT_THAT(synthesizer->spoken, ElementsAre("the selection"));
    EXPECT_EQ(read(clipboard_file), previous);
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ran2"));
    // Read, read, write back: only the fixed commands ever reach the command line.
    EXPECT_EQ(read(dir / "commands.log"), std::string(platform::PowerShellClipboard::GET_COMMAND) +
                                              "\n" + platform::PowerShellClipboard::GET_COMMAND +
                                              "\n" + platform::PowerShellClipboard::SET_COMMAND +
                                              "\n");
}

// The hook changes the clipboard first and throws afterwards, so a failed copy does not mean an
// untouched clipboard. The old content has to be written back on the error path as well.
TEST_F(RealClipboard, CopyRefusedStillRestores) {
    write_clipboard("before\r\n\"x\"");
    input->on_copy = [this] {
        write_clipboard("half copied");
        throw platform::FailSafeError("fail-safe");
    };
    VoiceCommands commands = make_real(program.string());
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    EXPECT_THAT(sink.lines(), ElementsAre("Error executing command 'speak_selection': fail-safe"));
    EXPECT_EQ(read(clipboard_file), "before\r\n\"x\"");
}

// The very first read fails as there is no program to start, so the command ends before the copy
// is sent, and the start error is reported like any other.
TEST_F(RealClipboard, WithoutPowerShellTheCommandReportsIt) {
    VoiceCommands commands = make_real((dir / "no-such-powershell").string());
    EXPECT_TRUE(commands.execute_command("speak_selection", std::nullopt));
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_THAT(sink.lines()[0],
                ::testing::StartsWith("Error executing command 'speak_selection': "));
    EXPECT_TRUE(events->lines().empty());  // nothing was copied
    // Enter and scrolling do not need it.
    EXPECT_TRUE(commands.execute_command("enter", std::nullopt));
    EXPECT_EQ(sink.lines().back(), "Command: Enter pressed");
}

}  // namespace
}  // namespace zuxa
