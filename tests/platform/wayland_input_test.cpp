// Typing on the private Wayland desktop (scripts/test-wayland-desktop: headless sway with
// XWayland) into a native Wayland window that records what reaches it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "platform/backend_log.h"
#include "platform/input_synthesizer.h"
#include "platform/linux/linux_backends.h"
#include "platform/stopped_compositor.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland_target.h"
#include "support/temp_dir.h"
#include "support/typing_texts.h"
#include "support/wait_until.h"
#include "text/utf8.h"

extern char** environ;

namespace zuxa::platform {
namespace {

using test::wait_until;
using test::WaylandTarget;

// What the target shows for typed text: every line break one Return.
std::string shown(const std::string& typed) {
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') continue;
        out += typed[i] == '\r' ? '\n' : typed[i];
    }
    return out;
}

// The desktop has no devices of its own: a keyboard and a mouse that stay plugged in for the
// whole run, as on a real desktop, so that the seat never loses them between two cases (sway 1.7
// sometimes crashes when the last pointer goes while XWayland holds it).
class PluggedInDevices : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("ZUXA_TEST_WAYLAND")) devices_ = create_virtual_keyboard_synthesizer();
    }
    void TearDown() override { devices_.reset(); }

  private:
    std::unique_ptr<InputSynthesizer> devices_;
};

const auto* const DEVICES = ::testing::AddGlobalTestEnvironment(new PluggedInDevices);

class WaylandInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_WAYLAND")) {
            GTEST_SKIP() << "needs the private Wayland desktop (scripts/test-wayland-desktop)";
        }
        target_ = std::make_unique<WaylandTarget>(ZUXA_WAYLAND_TARGET);
        synth_ = create_virtual_keyboard_synthesizer();
    }
    void TearDown() override { set_failsafe_enabled(false); }

    std::unique_ptr<WaylandTarget> target_;
    std::unique_ptr<InputSynthesizer> synth_;
};

TEST_F(WaylandInputTest, EveryTextArrivesExactlyInANativeWindow) {
    std::vector<std::string> texts = test::LINE_TEXTS;
    texts.insert(texts.end(), test::LAYOUT_TEXTS.begin(), test::LAYOUT_TEXTS.end());
    texts.push_back(test::BREAKS_TEXT);
    texts.push_back("Grüße €{}[] Привет 😀 ok\n");
    // More distinct characters than one keymap holds: typed with several, in order.
    std::string many;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp) text::append_utf8(many, cp);
    texts.push_back(many + " " + many.substr(0, 30));
    std::string typed;
    for (const auto& text : texts) {
        synth_->type_text(text);
        typed += text;
        const std::string expected = shown(typed);
        ASSERT_EQ(target_->wait_for_text(expected), expected) << "while typing: " << text;
    }
}

// Typing into a compositor that stopped answering gives up by the deadline, sends nothing that
// could arrive later, and lets go of the connection at once; the next text after it goes on
// arrives exactly.
TEST_F(WaylandInputTest, AStoppedCompositorFailsTheTextByTheDeadlineAndTheNextArrives) {
    using namespace std::chrono_literals;
    const auto no_answer = [](const std::string& what) {
        return "the Wayland compositor did not answer within " +
               std::to_string(TYPING_TIMEOUT.count()) + " s while " + what +
               "; it may be hung or stopped";
    };
    // Beyond the deadline, with room for a loaded machine.
    const auto fails = [&](std::future<void>& call, const std::string& what) {
        test::expect_input_error_within(call, TYPING_TIMEOUT + 15s, no_answer(what));
    };
    synth_->type_text("ready");
    ASSERT_EQ(target_->wait_for_text("ready"), "ready");
    std::unique_ptr<InputSynthesizer> other = create_virtual_keyboard_synthesizer();
    // Declared before the guard: their threads end once the compositor goes on at the latest.
    std::future<void> typing, key, made, closed;
    {
        test::StoppedCompositor stopped;
        typing = std::async(std::launch::async, [&] { synth_->type_text(" lost"); });
        fails(typing, "checking that it answers");
        key = std::async(std::launch::async, [&] { synth_->press_key("space"); });
        fails(key, "checking that it answers");
        made = std::async(std::launch::async, [] { create_virtual_keyboard_synthesizer(); });
        fails(made, "listing what it offers");
        closed = std::async(std::launch::async, [&] { other.reset(); });
        EXPECT_EQ(closed.wait_for(15s), std::future_status::ready)
            << "closing waits for the stopped compositor";
    }
    synth_->type_text(" found");
    EXPECT_EQ(target_->wait_for_text("ready found"), "ready found");
    synth_->type_text(" again");
    EXPECT_EQ(target_->wait_for_text("ready found again"), "ready found again");
}

TEST_F(WaylandInputTest, SessionWordsOneRequestEachArriveInOrder) {
    std::string typed;
    for (const auto& word : test::SESSION_WORDS) {
        if (!typed.empty()) {
            synth_->type_text(" ");
            typed += " ";
        }
        synth_->type_text(word);
        typed += word;
    }
    EXPECT_EQ(target_->wait_for_text(typed), typed);
}

TEST_F(WaylandInputTest, NamedKeysAndCopyArriveAsKeys) {
    synth_->type_text("a");
    synth_->press_key("enter");
    synth_->press_key("space");
    synth_->press_key("tab");
    synth_->type_text("bc");
    synth_->press_key("backspace");
    synth_->press_copy();
    synth_->type_text("d");
    // Backspace makes the text shorter on the way: wait for the whole of it.
    EXPECT_TRUE(wait_until([&] { return target_->text() == "a\n \tbd"; })) << target_->text();
    EXPECT_EQ(target_->events_starting("key Return").size(), 1u);
    EXPECT_EQ(target_->events_starting("key Tab").size(), 1u);
    EXPECT_EQ(target_->events_starting("key BackSpace").size(), 1u);
    // Ctrl+C arrives with Control held, and only it does.
    EXPECT_EQ(target_->events_starting("key c ctrl"), std::vector<std::string>{"key c ctrl"});
    for (const auto& key : target_->events_starting("key ")) {
        if (key != "key c ctrl") {
            EXPECT_EQ(key.find("ctrl"), std::string::npos) << key;
        }
    }
    EXPECT_THROW(synth_->press_key("no-such-key"), InputError);
}

TEST_F(WaylandInputTest, ScrollArrivesAsWheelNotchesOfTheRequestedAmount) {
    ASSERT_EQ(std::system("swaymsg -q seat seat0 cursor set 400 300"), 0);
    const auto total = [&] {
        int sum = 0;
        for (const auto& line : target_->events_starting("wheel "))
            sum += std::stoi(line.substr(6));
        return sum;
    };
    synth_->scroll(240);
    EXPECT_TRUE(wait_until([&] { return total() == 240; })) << total();
    synth_->scroll(-600);
    EXPECT_TRUE(wait_until([&] { return total() == 240 - 600; })) << total();
    synth_->scroll(0);
    synth_->scroll(30);  // less than a notch still arrives
    EXPECT_TRUE(wait_until([&] { return total() == 240 - 600 + 120; })) << total();
    EXPECT_EQ(target_->events_starting("wheel ").size(), 2u + 5u + 1u);
}

TEST_F(WaylandInputTest, FailSafeAtTheTopLeftCornerRefusesEveryRequest) {
    set_failsafe_enabled(true);
    ASSERT_EQ(std::system("swaymsg -q seat seat0 cursor set 0 0"), 0);
    try {
        synth_->type_text("refused");
        FAIL() << "typing went ahead with the pointer in the corner";
    } catch (const FailSafeError& e) {
        EXPECT_NE(std::string(e.what()).find("Fail-safe"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("(0, 0)"), std::string::npos);
    }
    EXPECT_THROW(synth_->press_key("enter"), FailSafeError);
    EXPECT_THROW(synth_->press_copy(), FailSafeError);
    EXPECT_THROW(synth_->scroll(-600), FailSafeError);

    // One pixel off the corner: allowed. What arrives shows that nothing refused came first.
    ASSERT_EQ(std::system("swaymsg -q seat seat0 cursor set 1 0"), 0);
    synth_->type_text("ok");
    EXPECT_EQ(target_->wait_for_text("ok"), "ok");
    EXPECT_TRUE(target_->events_starting("wheel ").empty());
    EXPECT_TRUE(target_->events_starting("key Return").empty());
    EXPECT_TRUE(target_->events_starting("key c ctrl").empty());

    set_failsafe_enabled(false);
    ASSERT_EQ(std::system("swaymsg -q seat seat0 cursor set 0 0"), 0);
    synth_->type_text("!");
    EXPECT_EQ(target_->wait_for_text("ok!"), "ok!");
}

// The virtual keyboard goes through the compositor, so windows on XWayland get the text too,
// with the keymap XWayland takes over from it.
TEST_F(WaylandInputTest, XWaylandWindowsReceiveTheTextToo) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no XWayland on this desktop";
    test::TempDir dir;
    const std::string out = dir.file("x");
    std::vector<char*> argv = {const_cast<char*>(ZUXA_TYPING_TARGET),
                               const_cast<char*>(out.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, ZUXA_TYPING_TARGET, nullptr, nullptr, argv.data(), environ), 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_TRUE(wait_until([&] { return !read(out + ".ready").empty(); }))
        << "the XWayland window never got the focus";
    // The window's own X focus comes before sway's: until sway moves the seat's focus to the
    // window as well, keys still go to the native window that had it.
    const std::string focused_in_sway =
        "swaymsg -t get_tree | jq -e '[.. | objects | select(.focused and .window == " +
        std::to_string(std::stoul(read(out + ".ready"))) + ")] | length > 0' >/dev/null";
    ASSERT_TRUE(wait_until([&] { return std::system(focused_in_sway.c_str()) == 0; },
                           test::WAIT_LIMIT, std::chrono::milliseconds(50)))
        << "sway never gave the XWayland window the focus";
    const std::string text = "Grüße, señor: {x} Привет 日本 ✓";
    synth_->type_text(text);
    EXPECT_TRUE(wait_until([&] { return read(out + ".txt") == text; }))
        << read(out + ".txt") << " (the native window got: " << target_->text() << ")";
}

// Where the compositor offers no virtual keyboard, XTest types into XWayland windows and refuses,
// saying why, while a native window has the focus: keys sent then would vanish.
TEST_F(WaylandInputTest, XTestThroughXWaylandRefusesWhileANativeWindowHasTheFocus) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no XWayland on this desktop";
    auto xtest = create_xwayland_xtest_input();
    try {
        xtest->type_text("lost");
        FAIL() << "XTest typed while a native Wayland window had the focus";
    } catch (const InputError& error) {
        EXPECT_NE(std::string(error.what()).find("native Wayland window"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(xtest->press_key("enter"), InputError);
    EXPECT_THROW(xtest->press_copy(), InputError);

    test::TempDir dir;
    const std::string out = dir.file("x");
    std::vector<char*> argv = {const_cast<char*>(ZUXA_TYPING_TARGET),
                               const_cast<char*>(out.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, ZUXA_TYPING_TARGET, nullptr, nullptr, argv.data(), environ), 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_TRUE(wait_until([&] { return !read(out + ".ready").empty(); }));
    ASSERT_TRUE(wait_until([&] { return xtest->focused_window().has_value(); }));
    // XWayland took the keymap of the last virtual keyboard that typed; a desktop of this kind
    // has the user's own.
    ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
    // Characters of the layout only: sway's XWayland refuses the keymap changes that XTest needs
    // for the others.
    xtest->type_text("on XWayland, typed");
    EXPECT_TRUE(wait_until([&] { return read(out + ".txt") == "on XWayland, typed"; }))
        << read(out + ".txt");
    EXPECT_EQ(target_->text(), "");
}

// The session's factory on this desktop: the virtual keyboard, said once in the log.
TEST_F(WaylandInputTest, TheFactoryPicksTheVirtualKeyboardAndSaysSo) {
    std::vector<std::string> lines;
    set_backend_log([&](const std::string& line) { lines.push_back(line); });
    auto input = create_input_synthesizer();
    set_backend_log(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Typing through the Wayland virtual keyboard (zwp_virtual_keyboard_v1)"});
    input->type_text("Жук 👍");
    EXPECT_EQ(target_->wait_for_text("Жук 👍"), "Жук 👍");
}

}  // namespace
}  // namespace zuxa::platform
