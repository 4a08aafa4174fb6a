/*
 * Runs the same typing, scrolling and fail-safe checks against whichever desktop driver the suite
 * is instantiated with. Each case sends requests through synth_ and judges them by what the
 * driver's window received, not by what the synthesizer reports. Expected text goes through
 * shown() where windows may display a key differently. Input arrives asynchronously, so the cases
 * wait for a result before they check that nothing else came.
 */
#include "support/typing_behaviours.h"

#include <algorithm>
#include <future>
#include <numeric>

#include "support/typing_texts.h"

namespace zuxa::test {

using platform::FailSafeError;
using platform::InputError;
using platform::set_failsafe_enabled;

// Skips the "\r" of a "\r\n" pair and lets its "\n" write the break, so the pair counts once:
// "a\r\nb\rc" with "|" gives "a|b|c". A "\r" at the very end still counts.
std::string with_line_breaks(const std::string& typed, const std::string& line_break) {
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') continue;
        if (typed[i] == '\n' || typed[i] == '\r') {
            out += line_break;
        } else {
            out += typed[i];
        }
    }
    return out;
}

void TypingBehaviour::SetUp() {
    DesktopCases::SetUp();
    if (desktop_) synth_ = platform::create_input_synthesizer();
}

// Runs even when an assertion ends a case early, so an enabled fail-safe does not carry over into
// the next one.
void TypingBehaviour::TearDown() {
    set_failsafe_enabled(false);
}

TEST_P(TypingBehaviour, TypesEveryTextExactlyAndGivesTheKeyboardBack) {
    const std::string before = desktop_->keyboard_state();
    std::vector<std::string> texts = LINE_TEXTS;
    texts.push_back(BREAKS_TEXT);
    std::string typed;
    for (const auto& text : texts) {
        synth_->type_text(text);
        // The window is not cleared between texts, so each comparison covers everything typed so
        // far.
        typed += text;
        const std::string expected = desktop_->shown(typed);
        ASSERT_EQ(desktop_->wait_for_text(expected), expected) << "while typing: " << text;
    }
    // Keys borrowed for missing characters are given back once they have not been used for a
    // moment; nothing stays held.
    EXPECT_TRUE(wait([&] { return desktop_->keyboard_state() == before; }))
        << "the keyboard was not given back";
}

TEST_P(TypingBehaviour, NamedKeysArriveAsKeys) {
    synth_->type_text("a");
    synth_->press_key("enter");
    synth_->press_key("space");
    synth_->press_key("tab");
    synth_->type_text("b");
    const std::string keys = desktop_->shown("a\n \tb");
    EXPECT_EQ(desktop_->wait_for_text(keys), keys);
    synth_->press_key("backspace");
    const std::string erased = desktop_->shown("a\n \tb\b");
    // Waits for equality, because wait_for_text() is content once the text is long enough, and the
    // text from before the Backspace may already be.
    EXPECT_TRUE(wait([&] { return desktop_->text() == erased; })) << desktop_->text();
    EXPECT_EQ(desktop_->presses("enter"), 1);
    EXPECT_EQ(desktop_->presses("tab"), 1);
    EXPECT_EQ(desktop_->presses("backspace"), 1);
    EXPECT_THROW(synth_->press_key("no-such-key"), InputError);
}

TEST_P(TypingBehaviour, CopySendsControlC) {
    synth_->type_text("copy me");
    ASSERT_EQ(desktop_->wait_for_text("copy me"), "copy me");
    desktop_->select_all();
    synth_->press_copy();
    EXPECT_TRUE(wait([&] { return desktop_->presses("ctrl+c") == 1; }));
    EXPECT_EQ(desktop_->text(), desktop_->shown("copy me\x03"));  // copied, not typed over
}

// Sums the turns, since a back end may split one request into several. At 120 a notch, 240 is two
// notches up and -600 five down.
TEST_P(TypingBehaviour, ScrollArrivesAsWheelTurnsOfTheRequestedAmount) {
    const auto total = [&] {
        const auto turns = desktop_->wheel();
        return std::accumulate(turns.begin(), turns.end(), 0);
    };
    synth_->scroll(240);
    const int up = desktop_->wheel_for(240);
    EXPECT_TRUE(wait([&] { return total() == up; })) << total();
    synth_->scroll(-600);
    const int down = desktop_->wheel_for(-600);
    EXPECT_TRUE(wait([&] { return total() == up + down; })) << total();
    synth_->scroll(0);   // nothing
    synth_->scroll(30);  // less than a notch still arrives
    const int little = desktop_->wheel_for(30);
    EXPECT_GT(little, 0);
    EXPECT_TRUE(wait([&] { return total() == up + down + little; })) << total();
    int ups = 0, downs = 0;
    // Opposite turns would cancel in the total, so each direction is also summed alone. In a
    // window that reports amounts unchanged, the ups are 270 and the downs -600.
    for (int turn : desktop_->wheel()) (turn > 0 ? ups : downs) += turn;
    EXPECT_EQ(ups, up + little);
    EXPECT_EQ(downs, down);
}

TEST_P(TypingBehaviour, FailSafeAtTheTopLeftCornerRefusesEveryRequest) {
    set_failsafe_enabled(true);
    ASSERT_TRUE(desktop_->move_pointer(0, 0));
    try {
        synth_->type_text("refused");
        FAIL() << "typing went ahead with the pointer in the corner";
    } catch (const FailSafeError& e) {
        // The message has to name both the fail-safe and the pointer position that set it off.
        EXPECT_NE(std::string(e.what()).find("Fail-safe"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("(0, 0)"), std::string::npos);
    }
    EXPECT_THROW(synth_->press_key("enter"), FailSafeError);
    EXPECT_THROW(synth_->press_copy(), FailSafeError);
    EXPECT_THROW(synth_->scroll(-600), FailSafeError);
    EXPECT_EQ(desktop_->text(), "");

    // One pixel off the corner: allowed. What arrives now shows that nothing refused came first.
    ASSERT_TRUE(desktop_->move_pointer(1, 0));
    synth_->type_text("ok");
    EXPECT_EQ(desktop_->wait_for_text("ok"), "ok");
    EXPECT_TRUE(desktop_->wheel().empty());
    EXPECT_EQ(desktop_->presses("enter"), 0);
    EXPECT_EQ(desktop_->presses("ctrl+c"), 0);

    // With the fail-safe off, the same corner no longer blocks typing.
    set_failsafe_enabled(false);
    ASSERT_TRUE(desktop_->move_pointer(0, 0));
    synth_->type_text("!");
    EXPECT_EQ(desktop_->wait_for_text("ok!"), "ok!");
}

TEST_P(TypingBehaviour, ModifiersStillHeldOnTheKeyboardAreReleasedBeforeTyping) {
    // Held for good, as if the user kept them down after a hotkey.
    ASSERT_TRUE(desktop_->hold({"ctrl", "alt"}));
    synth_->type_text("abc");
    EXPECT_EQ(desktop_->wait_for_text("abc"), "abc");
    ASSERT_TRUE(desktop_->release({"ctrl", "alt"}));

    // Held, then let go while the typing waits.
    ASSERT_TRUE(desktop_->hold({"ctrl", "shift"}));
    // Typed from another thread so that this one can release the keys meanwhile. The future's
    // destructor waits for the thread, so the captured synth_ outlives it even if the assertion
    // below returns early; get() passes on an exception.
    auto typing = std::async(std::launch::async, [&] { synth_->type_text("def"); });
    ASSERT_TRUE(desktop_->release({"ctrl", "shift"}));
    typing.get();
    EXPECT_EQ(desktop_->wait_for_text("abcdef"), "abcdef");

    // No letter arrived with Ctrl, Shift or Alt held.
    EXPECT_EQ(desktop_->letters(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
}

TEST_P(TypingBehaviour, CapsLockDoesNotChangeTheCase) {
    ASSERT_TRUE(desktop_->press("Caps_Lock"));
    // Caps Lock toggles, so one more press restores it; the destructor does this on a failed
    // assertion as well.
    struct Restore {
        TypingDesktop& desktop;
        ~Restore() { desktop.press("Caps_Lock"); }
    } restore{*desktop_};
    synth_->type_text(CAPS_LOCK_TEXT);
    EXPECT_EQ(desktop_->wait_for_text(CAPS_LOCK_TEXT), CAPS_LOCK_TEXT);
}

TEST_P(TypingBehaviour, RequestsFromSeveralThreadsDoNotInterleave) {
    const std::string& a = THREAD_TEXT_A;
    const std::string& b = THREAD_TEXT_B;
    auto first = std::async(std::launch::async, [&] { synth_->type_text(a); });
    auto second = std::async(std::launch::async, [&] { synth_->type_text(b); });
    first.get();
    second.get();
    // Either order is valid and both have the same length, so waiting for a + b suits both.
    const std::string got = desktop_->wait_for_text(a + b);
    EXPECT_TRUE(got == a + b || got == b + a) << got;
}

}  // namespace zuxa::test
