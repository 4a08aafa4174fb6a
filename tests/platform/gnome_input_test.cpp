// Typing on the private GNOME desktop (scripts/test-gnome-desktop: headless Mutter, no XWayland)
// into a native Wayland window that records what reaches it, through Mutter's remote desktop.
// Its keyboard layout is US: without gnome-shell and localed Mutter keeps to its default.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend_log.h"
#include "platform/input_synthesizer.h"
#include "platform/linux/linux_backends.h"
#include "platform/typed_text.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland_target.h"
#include "support/typing_texts.h"
#include "support/wait_until.h"
#include "text/utf8.h"

namespace zuxa::platform {
namespace {

using test::named_as_missing;
using test::shown;
using test::wait_until;
using test::WaylandTarget;

const char* const MUTTER_PATH = "GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop)";

// The characters of `text` outside printable ASCII, which a US keyboard may lack.
std::u32string beyond_ascii(const std::string& text) {
    std::u32string out;
    for (const char32_t cp : text::decode_utf8(text)) {
        if ((cp >= 0x20 && cp < 0x7F) || cp == U'\n' || cp == U'\r' || cp == U'\t') continue;
        out += cp;
    }
    return out;
}

// Headless Mutter has no keyboard of its own, and a window gets the focus only on a seat with
// one: a session that stays open for the whole run, as a real keyboard would.
class PluggedInKeyboard : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("ZUXA_TEST_GNOME")) keyboard_ = create_mutter_remote_desktop_synthesizer();
    }
    void TearDown() override { keyboard_.reset(); }

  private:
    std::unique_ptr<InputSynthesizer> keyboard_;
};

const auto* const KEYBOARD = ::testing::AddGlobalTestEnvironment(new PluggedInKeyboard);

// Puts the pointer where the test wants it, through a remote-desktop session of its own (the
// wheel goes to the window under the pointer). Relative motion: absolute needs a screen cast.
class MutterPointer {
  public:
    MutterPointer() {
        bus_ = dbus_connection_open_private(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
        if (!bus_ || !dbus_bus_register(bus_, nullptr)) throw std::runtime_error("no session bus");
        DBusMessage* reply =
            call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                 "CreateSession", DBUS_TYPE_INVALID);
        const char* path = nullptr;
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        session_ = path ? path : "";
        dbus_message_unref(reply);
        dbus_message_unref(call(session_.c_str(), SESSION, "Start", DBUS_TYPE_INVALID));
    }
    ~MutterPointer() {
        dbus_connection_close(bus_);
        dbus_connection_unref(bus_);
    }
    // Moves into the top-left corner (the motion stops at the edge), then to (x, y).
    void move_to(double x, double y) {
        // The first, by nothing, plugs the session's pointer in: Mutter drops that one.
        for (auto [dx, dy] :
             {std::pair{0.0, 0.0}, std::pair{-100000.0, -100000.0}, std::pair{x, y}}) {
            dbus_message_unref(call(session_.c_str(), SESSION, "NotifyPointerMotionRelative",
                                    DBUS_TYPE_DOUBLE, &dx, DBUS_TYPE_DOUBLE, &dy,
                                    DBUS_TYPE_INVALID));
        }
    }

  private:
    static constexpr const char* SESSION = "org.gnome.Mutter.RemoteDesktop.Session";

    template <typename... Args>
    DBusMessage* call(const char* path, const char* interface, const char* method, Args... args) {
        DBusMessage* message =
            dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", path, interface, method);
        dbus_message_append_args(message, args...);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, message, 5000, &error);
        dbus_message_unref(message);
        if (!reply) {
            const std::string why = error.message ? error.message : "no answer";
            dbus_error_free(&error);
            throw std::runtime_error(std::string(method) + ": " + why);
        }
        return reply;
    }

    DBusConnection* bus_ = nullptr;
    std::string session_;
};

class GnomeInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_GNOME")) {
            GTEST_SKIP() << "needs the private GNOME desktop (scripts/test-gnome-desktop)";
        }
        target_ = std::make_unique<WaylandTarget>(ZUXA_WAYLAND_TARGET);
        synth_ = create_mutter_remote_desktop_synthesizer();
    }
    void TearDown() override { set_backend_log(nullptr); }

    // Types `text` and waits until the target shows everything typed so far.
    void type_and_check(const std::string& text) {
        synth_->type_text(text);
        typed_ += text;
        const std::string expected = shown(typed_);
        ASSERT_EQ(target_->wait_for_text(expected), expected) << "while typing: " << text;
    }

    std::unique_ptr<WaylandTarget> target_;
    std::unique_ptr<InputSynthesizer> synth_;
    std::string typed_;
};

// Mutter offers no virtual keyboard: the choice falls on its remote desktop, and says why.
TEST_F(GnomeInputTest, TheRemoteDesktopIsChosenAfterTheVirtualKeyboardIsRefused) {
    synth_.reset();
    std::vector<std::string> lines;
    set_backend_log([&](const std::string& line) { lines.push_back(line); });
    auto input = create_input_synthesizer();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(std::string("Typing through ") + MUTTER_PATH +
                                 "; refused: the "
                                 "Wayland virtual "
                                 "keyboard",
                             0),
              0u)
        << lines[0];
    input->type_text("chosen");
    EXPECT_EQ(target_->wait_for_text("chosen"), "chosen");
}

// Every text of the typing matrix: typed exactly when the layout has all its characters, else
// refused whole with the characters it lacks named (never one of ASCII, all of which a US
// keyboard has), and nothing of it typed.
TEST_F(GnomeInputTest, EachTextArrivesExactlyOrItsMissingCharactersAreNamed) {
    std::vector<std::string> texts = test::LINE_TEXTS;
    texts.insert(texts.end(), test::LAYOUT_TEXTS.begin(), test::LAYOUT_TEXTS.end());
    texts.insert(texts.end(), test::SESSION_WORDS.begin(), test::SESSION_WORDS.end());
    texts.push_back(test::BREAKS_TEXT);
    texts.push_back(test::US_OWN_TEXT);
    const std::string mixed = "Grüße €{} Привет ok";
    texts.push_back(mixed);
    for (const auto& text : texts) {
        const std::u32string beyond = beyond_ascii(text);
        try {
            synth_->type_text(text);
        } catch (const InputError& error) {
            const std::string what = error.what();
            EXPECT_FALSE(beyond.empty()) << "refused an ASCII text: " << what;
            const std::u32string named = named_as_missing(what);
            EXPECT_FALSE(named.empty()) << what;
            for (const char32_t cp : named) {
                EXPECT_NE(beyond.find(cp), std::u32string::npos)
                    << "named a character the text has not, or one a US keyboard has: " << what;
                EXPECT_EQ(named.find(cp), named.rfind(cp)) << "named twice: " << what;
            }
            EXPECT_NE(what.find("nothing was typed"), std::string::npos) << what;
            if (text == mixed) {
                for (const char32_t cp : std::u32string(U"üßПривет")) {
                    EXPECT_NE(named.find(cp), std::u32string::npos) << what;
                }
            }
            // What arrives next shows that nothing of the refused text came before it.
            ASSERT_NO_FATAL_FAILURE(type_and_check("|"));
            continue;
        }
        EXPECT_NE(text, mixed) << "typed Cyrillic on a US keyboard";
        typed_ += text;
        const std::string expected = shown(typed_);
        ASSERT_EQ(target_->wait_for_text(expected), expected) << "while typing: " << text;
    }
}

// The first key of a new session is the one Mutter tends to drop.
TEST_F(GnomeInputTest, TheFirstKeyOfANewSessionArrives) {
    for (const std::string text : {"x", "Yes"}) {
        synth_ = create_mutter_remote_desktop_synthesizer();
        ASSERT_NO_FATAL_FAILURE(type_and_check(text));
    }
}

TEST_F(GnomeInputTest, NamedKeysAndCopyArriveAsKeys) {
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

TEST_F(GnomeInputTest, ScrollArrivesAsWheelNotchesOfTheRequestedAmount) {
    // The middle of the monitor, where the desktop opens each window.
    MutterPointer pointer;
    pointer.move_to(640, 360);
    // The wheel goes to the window under the pointer once Mutter has moved it there; sent
    // before, it goes nowhere.
    ASSERT_TRUE(wait_until([&] {
        const auto moves = target_->events_starting("pointer");
        return !moves.empty() && moves.back() == "pointer entered";
    })) << "the pointer never came over the window";
    const auto total = [&] {
        int sum = 0;
        for (const auto& line : target_->events_starting("wheel "))
            sum += std::stoi(line.substr(6));
        return sum;
    };
    // Mutter's notch is 10 axis units where libinput's is 15: measured in notches, the first
    // one (less than a notch still makes one) sets the unit, positive being up.
    synth_->scroll(30);
    ASSERT_TRUE(wait_until([&] { return total() != 0; })) << "no wheel at all";
    const int notch = total();
    ASSERT_GT(notch, 0) << "scrolled down when asked up";
    synth_->scroll(240);
    EXPECT_TRUE(wait_until([&] { return total() == 3 * notch; })) << total() << " / " << notch;
    synth_->scroll(0);
    synth_->scroll(-600);
    EXPECT_TRUE(wait_until([&] { return total() == -2 * notch; })) << total() << " / " << notch;
}

}  // namespace
}  // namespace zuxa::platform
