// The PRIMARY selection read from another client on the private display, and the clipboard left
// alone meanwhile.
#include "platform/x11/x11_primary_selection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/desktop_helpers.h"
#include "support/temp_dir.h"

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

// selection_owner.cpp, started with `arguments`, owning its selections once constructed.
class SelectionOwner {
  public:
    // The initializers run in the order the members are declared, so ready_ raises the counter and
    // log_ reuses it: the first owner gets owner1.ready and owner1.log. Both paths must exist
    // before process_ starts, since command() reads them.
    SelectionOwner(const TempDir& dir, std::vector<std::string> arguments)
        : ready_(dir.file("owner" + std::to_string(++count_) + ".ready")),
          log_(dir.file("owner" + std::to_string(count_) + ".log")),
          process_(command(arguments)) {
        // Any content in the ready file counts as the signal. Without this wait a test could read
        // the selection before the owner holds it.
        if (!test::wait_until([&] { return !read(ready_).empty(); }, 10s)) {
            throw std::runtime_error("the selection owner did not come up");
        }
    }
    std::string log() const { return read(log_); }

  private:
    std::vector<std::string> command(std::vector<std::string> arguments) const {
        // Puts the program and its two file options in front, so a test passes only the options
        // that describe its selection.
        arguments.insert(arguments.begin(),
                         {ZUXA_SELECTION_OWNER, "--ready", ready_, "--log", log_});
        return arguments;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // Shared by all owners, so a second one in the same directory does not find the first one's
    // ready file and take it for its own.
    static inline int count_ = 0;
    std::string ready_, log_;
    // Must stay the last member: its initializer uses the two paths above.
    ChildProcess process_;
};

class PrimarySelection : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so without a desktop the tests
        // report as skipped, not failed.
        if (!test::desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
    }
    TempDir dir_;
};

TEST_F(PrimarySelection, ReadsTheTextAnotherClientHoldsAndLeavesTheClipboardAlone) {
    const std::string text = "Grüße — “selected” 日本語 👍 & <tags> $HOME `x`\nsecond line";
    SelectionOwner owner(dir_, {"--primary", text, "--clipboard", "clipboard before"});
    X11PrimarySelection selection;
    EXPECT_EQ(selection.read_selection(), text);
    EXPECT_EQ(selection.read_selection(), text);  // a second read asks again
    const std::string log = owner.log();
    // Proves through the owner's log that the text was requested as UTF-8.
    EXPECT_NE(log.find("request PRIMARY UTF8_STRING"), std::string::npos) << log;
    // The clipboard was neither read nor taken over.
    EXPECT_EQ(log.find("CLIPBOARD"), std::string::npos) << log;
}

TEST_F(PrimarySelection, NothingSelectedIsEmpty) {
    { SelectionOwner gone(dir_, {"--primary", "soon gone"}); }
    // Its owner ended, so PRIMARY has none.
    X11PrimarySelection selection;
    // Polls for up to 5 s, since the X server may take a moment to notice that the owner's
    // connection has closed.
    EXPECT_TRUE(test::wait_until([&] { return selection.read_selection().empty(); }, 5s));
}

TEST_F(PrimarySelection, OlderFormsAndLargeTexts) {
    {
        // The expected text is still UTF-8 while the log must show a STRING request, so this
        // covers both the fallback and the conversion from Latin-1.
        SelectionOwner owner(dir_, {"--primary", "café crème", "--latin1"});
        EXPECT_EQ(X11PrimarySelection().read_selection(), "café crème");
        EXPECT_NE(owner.log().find("request PRIMARY STRING"), std::string::npos);
    }
    {
        // Not text at all (an image, say): nothing to speak.
        SelectionOwner owner(dir_, {"--no-text"});
        EXPECT_EQ(X11PrimarySelection().read_selection(), "");
    }
    {
        // Every line ends in a different, growing number, so a lost, repeated or swapped piece
        // would break the comparison.
        std::string big;
        while (big.size() < 300000) big += "Ünïcödé line " + std::to_string(big.size()) + "\n";
        SelectionOwner owner(dir_,
                             {"--primary-file", dir_.write("big.txt", big), "--incr", "4096"});
        EXPECT_EQ(X11PrimarySelection(2s, {}, 10s, 1'000'000).read_selection(), big);
        EXPECT_NE(owner.log().find("piece "), std::string::npos);  // it did come in pieces
    }
}

// Whether `text` is valid UTF-8 that ends with a whole character.
bool whole_utf8(const std::string& text) {
    // Steps from lead byte to lead byte, taking the length from the lead. For "€", E2 82 AC, the
    // lead E2 gives 3 and the next two bytes must be continuations. If the text ended after E2 82,
    // i + 3 would pass its size and the result would be false.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        if (i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// A selection far beyond the bound, in one piece or in increments, and an owner whose increments
// never end: the first MAX_SELECTION_BYTES are read (whole characters), the rest is not asked for.
TEST_F(PrimarySelection, ASelectionPastTheBoundIsCutThere) {
    const std::size_t max = SelectionReader::MAX_SELECTION_BYTES;
    // Three bytes a character, so that the bound falls inside one.
    std::string round;
    while (round.size() < 3000) round += "€日本語 ";
    // The same round over and over, so it also serves as the expected text for the endless case,
    // whose owner is given a single round. The round is 231 copies of 13 bytes, 3003 in all.
    std::string huge;
    while (huge.size() < 4'000'000) huge += round;
    const std::string file = dir_.write("huge.txt", huge);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    for (const Case& c : {Case{"one piece", {"--primary-file", file}},
                          Case{"increments", {"--primary-file", file, "--incr", "65000"}},
                          Case{"endless increments",
                               {"--primary-file", dir_.write("round.txt", round), "--incr", "4096",
                                "--endless"}}}) {
        // Names the case in a failure message, as the three share the assertions below.
        SCOPED_TRACE(c.name);
        SelectionOwner owner(dir_, c.arguments);
        const std::string text = X11PrimarySelection().read_selection();
        EXPECT_LE(text.size(), max);
        // A UTF-8 character has at most four bytes, so trimming an incomplete one costs three at
        // most: the size must lie from max - 3 to max.
        EXPECT_GT(text.size(), max - 4);
        EXPECT_TRUE(whole_utf8(text));
        EXPECT_EQ(huge.compare(0, text.size(), text), 0) << "not the start of the selection";
    }
}

TEST_F(PrimarySelection, AnOwnerThatSendsSlowlyWithoutEndFailsAfterTheTotalTime) {
    // The owner keeps sending, so the 2 s limit is not what should end the read; the 500 ms given
    // as the third argument is, and the message checked below names it.
    SelectionOwner owner(dir_,
                         {"--primary", "drip", "--incr", "1", "--endless", "--piece-delay", "20"});
    X11PrimarySelection selection(2s, {}, 500ms);
    try {
        selection.read_selection();
        // Reached only when no exception was thrown; without it, a read that returned normally
        // would pass the test.
        FAIL() << "an endless owner gave a text";
    } catch (const SelectionError& e) {
        EXPECT_STREQ(e.what(),
                     "the application holding the selection did not send it within 500 ms");
    }
}

TEST_F(PrimarySelection, AnOwnerThatNeverAnswersFailsAfterTheTimeout) {
    SelectionOwner owner(dir_, {"--silent", "--clipboard", "clipboard before"});
    X11PrimarySelection selection(300ms);
    try {
        selection.read_selection();
        FAIL() << "a silent owner gave a text";
    } catch (const SelectionError& e) {
        EXPECT_STREQ(e.what(),
                     "the application holding the selection did not answer within 300 ms");
    }
    // The request did reach the owner, so the timeout came from its silence and not from a missing
    // owner. The next line shows that the clipboard was not tried instead.
    EXPECT_NE(owner.log().find("request PRIMARY"), std::string::npos);
    EXPECT_EQ(owner.log().find("CLIPBOARD"), std::string::npos);
}

TEST_F(PrimarySelection, WithoutADisplayItFails) {
    // Constructed outside the assertion, so the test also demands that a display that cannot be
    // opened is reported by the read and not by the constructor.
    X11PrimarySelection selection(300ms, ":987654");
    EXPECT_THROW(selection.read_selection(), SelectionError);
}

}  // namespace
}  // namespace zuxa::platform
