// Typing on the private KDE Plasma desktop (scripts/test-kde-desktop: headless KWin with
// XWayland) into a native Wayland window that records what reaches it, through KWin's fake
// input. The layout is the desktop's (ZUXA_TEST_KDE_LAYOUT): US, or German with its AltGr
// level and dead keys.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"
#include "platform/backend_log.h"
#include "platform/desktop_helpers.h"
#include "platform/input_synthesizer.h"
#include "platform/linux/linux_backends.h"
#include "platform/stopped_compositor.h"
#include "platform/typed_text.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland_target.h"
#include "support/temp_dir.h"
#include "support/typing_texts.h"
#include "support/wait_until.h"
#include "text/utf8.h"

namespace zuxa::platform {
namespace {

using test::wait_until;
using test::WaylandTarget;

const char* const KWIN_PATH = "KWin's fake input (org_kde_kwin_fake_input)";

std::string layout() {
    const char* value = std::getenv("ZUXA_TEST_KDE_LAYOUT");
    return value ? value : "us";
}

// What the layout has keys for, whatever the level: a text of only these must be typed.
std::string own_text() {
    return layout() == "de" ? test::DE_OWN_TEXT : test::US_OWN_TEXT;
}

// Characters the layout certainly has: never to be named as missing. German's ^ ` ´ are dead
// keys, which type nothing alone, so they may be named there.
bool layout_has(char32_t cp) {
    if (layout() == "de") {
        if (cp == U'^' || cp == U'`') return false;
        if (cp >= 0x20 && cp < 0x7F) return true;
        return std::u32string(U"äöüÄÖÜß€µ²³§°").find(cp) != std::u32string::npos;
    }
    return cp >= 0x20 && cp < 0x7F;
}

// KWin tells the active layout on its own bus; what the tests and the synthesizer ask there.
class KWinBus : public ::testing::Environment {
  public:
    void SetUp() override {
        if (const char* bus = std::getenv("ZUXA_TEST_KDE_BUS")) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
        }
    }
};

const auto* const BUS = ::testing::AddGlobalTestEnvironment(new KWinBus);

// The program's output; its arguments are paths and texts of this test, never outside input.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Switches KWin's active layout as the user's layout shortcut would.
bool switch_layout(int index) {
    return output_of(
               "dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts "
               "org.kde.KeyboardLayouts.setLayout uint32:" +
               std::to_string(index))
               .find("boolean true") != std::string::npos;
}

// What the user does with the pointer and the keyboard, through a fake input of the test's own
// (this test's program is trusted by its .desktop entry, as the synthesizer is).
class UserInput {
  public:
    UserInput() {
        display_ = wl_display_connect(nullptr);
        if (!display_) throw std::runtime_error("no compositor");
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &LISTENER, this);
        wl_display_roundtrip(display_);
        if (!fake_input_) throw std::runtime_error("KWin offers this test no fake input");
        org_kde_kwin_fake_input_authenticate(fake_input_, "zuxa tests", "moves the pointer");
    }
    ~UserInput() {
        if (fake_input_) org_kde_kwin_fake_input_destroy(fake_input_);
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }
    void move_to(double x, double y) {
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input_, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
        wl_display_roundtrip(display_);
    }
    // Presses and releases a key (an evdev code).
    void tap(std::uint32_t key) {
        org_kde_kwin_fake_input_keyboard_key(fake_input_, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(fake_input_, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(display_);
    }

  private:
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<UserInput*>(data);
        if (std::string(interface) == org_kde_kwin_fake_input_interface.name && version >= 4) {
            self->fake_input_ = static_cast<org_kde_kwin_fake_input*>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        }
    }
    static constexpr wl_registry_listener LISTENER = {global,
                                                      [](void*, wl_registry*, std::uint32_t) {}};

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* fake_input_ = nullptr;
};

class KdeInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_KDE")) {
            GTEST_SKIP() << "needs the private KDE desktop (scripts/test-kde-desktop)";
        }
        target_ = std::make_unique<WaylandTarget>(ZUXA_WAYLAND_TARGET);
        synth_ = create_kwin_fake_input_synthesizer();
    }
    void TearDown() override {
        set_backend_log(nullptr);
        set_failsafe_enabled(false);
    }

    // Types `text` and waits until the target shows everything typed so far.
    void type_and_check(const std::string& text) {
        synth_->type_text(text);
        typed_ += text;
        const std::string expected = test::shown(typed_);
        ASSERT_EQ(target_->wait_for_text(expected), expected) << "while typing: " << text;
    }

    std::unique_ptr<WaylandTarget> target_;
    std::unique_ptr<InputSynthesizer> synth_;
    std::string typed_;
};

// KWin offers no virtual keyboard and this is no GNOME: the choice falls on KWin's fake input
// after both are refused, and the log says why.
TEST_F(KdeInputTest, FakeInputIsChosenAfterTheVirtualKeyboardAndGnomeAreRefused) {
    synth_.reset();
    std::vector<std::string> lines;
    set_backend_log([&](const std::string& line) { lines.push_back(line); });
    auto input = create_input_synthesizer();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(std::string("Typing through ") + KWIN_PATH +
                                 "; refused: the Wayland virtual keyboard (zwp_virtual_keyboard_v1)"
                                 ": this compositor offers no way to type for other programs",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("; GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop): "),
              std::string::npos)
        << lines[0];
    input->type_text("chosen");
    EXPECT_EQ(target_->wait_for_text("chosen"), "chosen");
}

// Typing into a KWin that stopped answering gives up by the deadline and sends nothing that could
// arrive later; closing lets go at once; the next text after KWin goes on arrives exactly.
TEST_F(KdeInputTest, AStoppedKWinFailsTheTextByTheDeadlineAndTheNextArrives) {
    using namespace std::chrono_literals;
    const auto no_answer = [](const std::string& who, const std::string& what) {
        return who + " did not answer within " + std::to_string(TYPING_TIMEOUT.count()) +
               " s while " + what + "; it may be hung or stopped";
    };
    // Beyond the deadline, with room for a loaded machine.
    const auto fails = [&](std::future<void>& call, const std::string& message) {
        test::expect_input_error_within(call, TYPING_TIMEOUT + 15s, message);
    };
    ASSERT_NO_FATAL_FAILURE(type_and_check("ready"));
    std::unique_ptr<InputSynthesizer> other = create_kwin_fake_input_synthesizer();
    // Declared before the guard: their threads end once KWin goes on at the latest.
    std::future<void> typing, wheel, made, closed;
    {
        test::StoppedCompositor stopped;
        typing = std::async(std::launch::async, [&] { synth_->type_text(" lost"); });
        fails(typing, no_answer("KWin", "checking that it answers"));
        wheel = std::async(std::launch::async, [&] { synth_->scroll(120); });
        fails(wheel, no_answer("KWin", "checking that it answers"));
        made = std::async(std::launch::async, [] { create_kwin_fake_input_synthesizer(); });
        fails(made, no_answer("the Wayland compositor", "listing what it offers"));
        closed = std::async(std::launch::async, [&] { other.reset(); });
        EXPECT_EQ(closed.wait_for(15s), std::future_status::ready)
            << "closing waits for the stopped KWin";
    }
    ASSERT_NO_FATAL_FAILURE(type_and_check(" found"));
    ASSERT_NO_FATAL_FAILURE(type_and_check(" again"));
    EXPECT_EQ(target_->events_starting("wheel "), std::vector<std::string>{});
}

// What the layout has keys for arrives exactly, Shift and AltGr included.
TEST_F(KdeInputTest, TheLayoutsOwnCharactersArriveExactly) {
    ASSERT_NO_FATAL_FAILURE(type_and_check(own_text()));
    ASSERT_NO_FATAL_FAILURE(type_and_check(test::BREAKS_TEXT));
    // No level key stays held: lower case after upper case and AltGr.
    ASSERT_NO_FATAL_FAILURE(type_and_check("Aa@a"));
    // The keypad's keys are keypad keys to some programs: + * / - . 0-9 come from the others.
    EXPECT_EQ(target_->events_starting("key KP_"), std::vector<std::string>{});
}

// With Caps Lock on, as KWin tells it, the case stays as written; it is not switched off.
TEST_F(KdeInputTest, CapsLockOnKeepsTheCaseAsWritten) {
    UserInput user;
    user.tap(KEY_CAPSLOCK);
    struct CapsLockOff {
        UserInput& user;
        ~CapsLockOff() { user.tap(KEY_CAPSLOCK); }
    } off{user};
    ASSERT_NO_FATAL_FAILURE(type_and_check("aB cD, Zz 42!"));
    // Copy stays Control+C, with no Shift that would turn it into Control+Shift+C.
    synth_->press_copy();
    EXPECT_TRUE(wait_until([&] { return target_->events_starting("key C ctrl").size() == 1; }))
        << testing::PrintToString(target_->events());
    EXPECT_EQ(target_->events_starting("key c ctrl"), std::vector<std::string>{});
    // Still on: its own key types upper case.
    user.tap(KEY_A);
    EXPECT_TRUE(wait_until([&] { return target_->text() == typed_ + "A"; })) << target_->text();
}

// Every text of the typing matrix: typed exactly when the layout has all its characters, else
// refused whole with only the characters it lacks named, each once, and nothing of it typed.
TEST_F(KdeInputTest, EachTextArrivesExactlyOrItsMissingCharactersAreNamed) {
    std::vector<std::string> texts = test::LINE_TEXTS;
    texts.insert(texts.end(), test::LAYOUT_TEXTS.begin(), test::LAYOUT_TEXTS.end());
    texts.insert(texts.end(), test::SESSION_WORDS.begin(), test::SESSION_WORDS.end());
    const std::string mixed = "Grüße €{} Привет ok";
    texts.push_back(mixed);
    for (const auto& text : texts) {
        try {
            synth_->type_text(text);
        } catch (const InputError& error) {
            const std::string what = error.what();
            const std::u32string named = test::named_as_missing(what);
            const std::u32string chars = text::decode_utf8(text);
            EXPECT_FALSE(named.empty()) << what;
            for (const char32_t cp : named) {
                EXPECT_NE(chars.find(cp), std::u32string::npos)
                    << "named a character the text has not: " << what;
                EXPECT_FALSE(layout_has(cp)) << "named a character the layout has: " << what;
                EXPECT_EQ(named.find(cp), named.rfind(cp)) << "named twice: " << what;
            }
            EXPECT_NE(what.find("nothing was typed"), std::string::npos) << what;
            if (text == mixed) {
                for (const char32_t cp : std::u32string(U"Привет")) {
                    EXPECT_NE(named.find(cp), std::u32string::npos) << what;
                }
            }
            // What arrives next shows that nothing of the refused text came before it.
            ASSERT_NO_FATAL_FAILURE(type_and_check("|"));
            continue;
        }
        EXPECT_NE(text, mixed) << "typed Cyrillic on a Latin layout";
        typed_ += text;
        const std::string expected = test::shown(typed_);
        ASSERT_EQ(target_->wait_for_text(expected), expected) << "while typing: " << text;
    }
}

TEST_F(KdeInputTest, NamedKeysAndCopyArriveAsKeys) {
    synth_->type_text("a");
    synth_->press_key("enter");
    synth_->press_key("space");
    synth_->press_key("tab");
    synth_->type_text("bc");
    synth_->press_key("backspace");
    synth_->press_copy();
    synth_->type_text("d");
    EXPECT_TRUE(wait_until([&] { return target_->text() == "a\n \tbd"; })) << target_->text();
    EXPECT_EQ(target_->events_starting("key Return").size(), 1u);
    EXPECT_EQ(target_->events_starting("key Tab").size(), 1u);
    EXPECT_EQ(target_->events_starting("key BackSpace").size(), 1u);
    EXPECT_EQ(target_->events_starting("key c ctrl"), std::vector<std::string>{"key c ctrl"});
    for (const auto& key : target_->events_starting("key ")) {
        if (key != "key c ctrl") {
            EXPECT_EQ(key.find("ctrl"), std::string::npos) << key;
        }
    }
    EXPECT_THROW(synth_->press_key("no-such-key"), InputError);
}

TEST_F(KdeInputTest, ScrollArrivesAsWheelNotchesOfTheRequestedAmount) {
    // Inside the window, which the desktop opens in the middle of its 1280x720 output.
    UserInput pointer;
    pointer.move_to(640, 360);
    const auto total = [&] {
        int sum = 0;
        for (const auto& line : target_->events_starting("wheel "))
            sum += std::stoi(line.substr(6));
        return sum;
    };
    // 120 a notch, positive being up; less than a notch still makes one.
    synth_->scroll(30);
    EXPECT_TRUE(wait_until([&] { return total() == 120; })) << total();
    synth_->scroll(240);
    EXPECT_TRUE(wait_until([&] { return total() == 3 * 120; })) << total();
    synth_->scroll(0);
    synth_->scroll(-600);
    EXPECT_TRUE(wait_until([&] { return total() == -2 * 120; })) << total();
}

// With two layouts, the keys are those of the one KWin has active, switched at any time.
TEST_F(KdeInputTest, TheActiveLayoutIsTheOneTyped) {
    if (layout() != "us,ru") GTEST_SKIP() << "needs ZUXA_TEST_KDE_LAYOUT=us,ru";
    ASSERT_TRUE(switch_layout(1));
    struct FirstLayoutAgain {
        ~FirstLayoutAgain() { switch_layout(0); }
    } again;
    ASSERT_NO_FATAL_FAILURE(type_and_check(test::RU_OWN_TEXT));
    try {
        synth_->type_text("fox Жук");
        ADD_FAILURE() << "typed Latin letters on the Russian layout";
    } catch (const InputError& error) {
        EXPECT_EQ(test::named_as_missing(error.what()), U"fox") << error.what();
    }
    ASSERT_TRUE(switch_layout(0));
    ASSERT_NO_FATAL_FAILURE(type_and_check(" The fox, 42"));
    try {
        synth_->type_text("fox Жук");
        ADD_FAILURE() << "typed Cyrillic on the US layout";
    } catch (const InputError& error) {
        EXPECT_EQ(test::named_as_missing(error.what()), U"Жук") << error.what();
    }
}

// KWin lets the pointer reach the corner and offers an overlay surface there: the fail-safe
// holds typing back while the pointer stands on (0, 0).
TEST_F(KdeInputTest, ThePointerInTheTopLeftCornerStopsTyping) {
    UserInput pointer;
    set_failsafe_enabled(true);
    pointer.move_to(0, 0);
    EXPECT_THROW(synth_->type_text("stopped"), FailSafeError);
    EXPECT_THROW(synth_->press_key("enter"), FailSafeError);
    pointer.move_to(640, 360);
    ASSERT_NO_FATAL_FAILURE(type_and_check("goes on"));
}

// A program whose .desktop entry does not list the interface is refused by KWin, and told how
// it would not be; the program's packaged entry is one that KWin trusts.
TEST_F(KdeInputTest, KWinTrustsOnlyProgramsWhoseEntryListsFakeInput) {
    const std::string probe = ZUXA_KWIN_PROBE;
    const std::string command = "'" + probe + "' 'from the probe'";
    const std::string refused = output_of(command);
    EXPECT_NE(refused.find("this compositor offers no fake input to this program (no "
                           "org_kde_kwin_fake_input; KWin offers it to the programs whose .desktop "
                           "entry lists it in X-KDE-Wayland-Interfaces)"),
              std::string::npos)
        << refused;

    // The packaged entry, naming the probe in place of the installed program.
    std::ifstream packaged(ZUXA_DESKTOP_ENTRY);
    ASSERT_TRUE(packaged) << ZUXA_DESKTOP_ENTRY;
    std::ostringstream entry;
    for (std::string line; std::getline(packaged, line);) {
        entry << (line.rfind("Exec=", 0) == 0 ? "Exec=" + probe : line) << "\n";
    }
    const std::string applications = std::getenv("ZUXA_TEST_KDE_APPLICATIONS");
    std::ofstream(applications + "/zuxa-probe.desktop") << entry.str();
    // KWin reads the entries again once it sees the folder changed.
    std::string answer;
    EXPECT_TRUE(wait_until([&] {
        answer = output_of(command);
        return answer == "typed\n";
    })) << answer;
    EXPECT_EQ(target_->wait_for_text("from the probe"), "from the probe");
}

// A program KWin does not trust falls back on XTest through XWayland, which reaches only X
// windows. KWin leaves the X focus on a placeholder of its own while the native window is
// active: the keys would vanish there, so the phrase is refused, saying why; once an X window
// is active it is typed into.
TEST_F(KdeInputTest, XTestThroughXWaylandTypesOnlyWhileAnXWindowIsActive) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "KWin started no XWayland";
    test::TempDir dir;
    // A copy of its own, which no .desktop entry names, whatever other tests trusted.
    const std::string probe = dir.file("zuxa-untrusted-probe");
    std::filesystem::copy_file(ZUXA_KWIN_PROBE, probe);
    const auto type_with_probe = [&](const std::string& text) {
        return output_of("'" + probe + "' --any-path '" + text + "'");
    };
    const std::string refused = type_with_probe("lost");
    EXPECT_NE(refused.find("the window with the focus is a native Wayland window, and XTest "
                           "reaches only windows on XWayland"),
              std::string::npos)
        << refused;

    test::TypingTarget x_window(dir.path().string(), "zuxa-x-target");
    // KWin makes the X window active a little after it has the X focus: refused until then. Letters
    // that every layout of these tests has at the same key: XWayland takes the layout over from
    // KWin as the window gets the keyboard, maybe just after the keys were looked up.
    std::string answer;
    EXPECT_TRUE(wait_until([&] {
        answer = type_with_probe("sent to X");
        return answer == "typed\n";
    })) << answer;
    EXPECT_EQ(x_window.wait_for_text("sent to X"), "sent to X");
    EXPECT_EQ(target_->text(), "");
}

}  // namespace
}  // namespace zuxa::platform
