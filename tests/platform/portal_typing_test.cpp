// Typing through the remote-desktop portal: the installed xdg-desktop-portal on a private
// session bus of the test's own, handing RemoteDesktop to a back end of ours that records what
// reaches it (fake_remote_desktop_portal). That portal is of version 1, which keeps no grant;
// for the restore token the fake stands in for the portal itself, as version 2 behaves. The
// keyboard layout is the one of the private GNOME desktop (scripts/test-gnome-desktop), whose
// keymap the typing consults: US.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend_log.h"
#include "platform/input_synthesizer.h"
#include "platform/linux/linux_backends.h"
#include "platform/private_portal.h"
#include "platform/wayland/portal_remote_desktop_synthesizer.h"
#include "platform/wayland/wayland_backend.h"
#include "support/typing_texts.h"
#include "support/wait_until.h"
#include "text/utf8.h"

namespace zuxa::platform {
namespace {

using test::PrivatePortal;
using test::wait_until;

// Headless Mutter has a keymap for its clients only once a keyboard is plugged in: a session of
// its own remote desktop for the whole run, as a real keyboard would be.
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

// The text the recorded keys type: each press followed by its release, Return a line break.
std::string typed_by(const std::vector<std::string>& keys, std::string& fault) {
    std::string text;
    for (std::size_t i = 0; i < keys.size(); i += 2) {
        const std::string press = keys[i];
        const std::string release = i + 1 < keys.size() ? keys[i + 1] : "";
        if (press.size() < 7 || press.substr(press.size() - 6) != " press" ||
            release != press.substr(0, press.size() - 6) + " release") {
            fault = "not a press and its release: " + press + " / " + release;
            return text;
        }
        const auto keysym = static_cast<std::uint32_t>(std::stoul(press.substr(4), nullptr, 16));
        const std::uint32_t cp = keysym == XKB_KEY_Return ? '\n' : xkb_keysym_to_utf32(keysym);
        if (cp == 0) {
            fault = "a keysym that types nothing: " + press;
            return text;
        }
        text::append_utf8(text, static_cast<char32_t>(cp));
    }
    return text;
}

// What the text is as keys: every line break one Return.
std::string as_keys(const std::string& typed) {
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') continue;
        out += typed[i] == '\r' ? '\n' : typed[i];
    }
    return out;
}

std::string key(std::uint32_t keysym, const char* state) {
    char line[64];
    std::snprintf(line, sizeof line, "key 0x%x %s", keysym, state);
    return line;
}

// GNOME's rule wherever the desktop list names GNOME, the grant in the state folder.
TEST(PortalTypingOptionsTest, GnomesRuleWhereTheDesktopListNamesGnome) {
    struct Case {
        const char* desktops;
        bool layout_only;
    };
    const std::vector<Case> cases = {
        {"GNOME", true}, {"ubuntu:GNOME", true},   {"gnome", true}, {"GNOME-Flashback:GNOME", true},
        {"KDE", false},  {"GNOME-Classic", false}, {"sway", false}, {"", false},
        {nullptr, false}};
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto put = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    const auto desktops = keep("XDG_CURRENT_DESKTOP");
    const auto bus = keep("DBUS_SESSION_BUS_ADDRESS");
    const auto state = keep("XDG_STATE_HOME");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::setenv("XDG_STATE_HOME", "/state", 1);
    for (const Case& c : cases) {
        put("XDG_CURRENT_DESKTOP",
            c.desktops ? std::optional<std::string>(c.desktops) : std::nullopt);
        const PortalTypingOptions options = portal_typing_options();
        EXPECT_EQ(options.layout_only, c.layout_only) << (c.desktops ? c.desktops : "(unset)");
        EXPECT_EQ(options.bus_address, "unix:path=/nonexistent/bus");
        EXPECT_EQ(options.token_file, "/state/zuxa/remote-desktop-token");
    }
    put("XDG_CURRENT_DESKTOP", desktops);
    put("DBUS_SESSION_BUS_ADDRESS", bus);
    put("XDG_STATE_HOME", state);
}

class PortalTypingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_GNOME")) {
            GTEST_SKIP() << "needs the private GNOME desktop (scripts/test-gnome-desktop)";
        }
        set_backend_log([this](const std::string& line) { log_.push_back(line); });
    }
    void TearDown() override { set_backend_log(nullptr); }

    std::vector<std::string> log_;
};

// Every text of the typing matrix reaches the back end as keysyms that type it, in order, each
// pressed and released: those of the layout where it has the character, Unicode keysyms where
// it has not.
TEST_F(PortalTypingTest, EachTextArrivesAsItsKeysymsInOrder) {
    PrivatePortal portal({});
    PortalRemoteDesktopSynthesizer synth(portal.options());
    std::vector<std::string> texts = test::LINE_TEXTS;
    texts.insert(texts.end(), test::LAYOUT_TEXTS.begin(), test::LAYOUT_TEXTS.end());
    texts.insert(texts.end(), test::SESSION_WORDS.begin(), test::SESSION_WORDS.end());
    texts.push_back(test::BREAKS_TEXT);
    std::string expected;
    for (const auto& text : texts) {
        synth.type_text(text);
        expected += as_keys(text);
        const std::size_t count = 2 * text::decode_utf8(expected).size();
        // The frontend passes the keys on after it has answered.
        ASSERT_TRUE(wait_until([&] { return portal.keys().size() >= count; }))
            << portal.keys().size() << " of " << count << " after: " << text;
        std::string fault;
        ASSERT_EQ(typed_by(portal.keys(), fault), expected) << fault;
        ASSERT_EQ(portal.keys().size(), count);
    }
    // The layout's own keysyms where it has the character: Mutter's US keymap has EuroSign
    // (0x20ac) where the Unicode keysym would be 0x10020ac.
    const std::size_t before = portal.keys().size();
    synth.type_text("a{Ж✓é€");
    EXPECT_TRUE(wait_until([&] { return portal.keys().size() >= before + 12; }));
    const auto keys = portal.keys();
    const std::vector<std::string> last(keys.end() - 12, keys.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        key(0x61, "press"), key(0x61, "release"), key(0x7b, "press"),
                        key(0x7b, "release"), key(0x1000416, "press"), key(0x1000416, "release"),
                        key(0x1002713, "press"), key(0x1002713, "release"), key(0xe9, "press"),
                        key(0xe9, "release"), key(0x20ac, "press"), key(0x20ac, "release")}));
    // The installed portal keeps no grant, and says so; nothing is stored.
    EXPECT_NE(std::find(log_.begin(), log_.end(),
                        "This desktop's remote-desktop portal is of version 1 and cannot keep "
                        "the grant: the desktop asks again at every start"),
              log_.end())
        << ::testing::PrintToString(log_);
    EXPECT_FALSE(std::filesystem::exists(portal.token_file()));
}

// On GNOME the portal hands keysyms to Mutter, which types only those of the active layout: a
// text with others is refused whole, naming them, and nothing of it is sent.
TEST_F(PortalTypingTest, OnGnomeATextBeyondTheLayoutIsRefusedWholeAndNamed) {
    PrivatePortal portal({});
    PortalTypingOptions options = portal.options();
    options.layout_only = true;
    PortalRemoteDesktopSynthesizer synth(options);
    // The lone Shift that plugs Mutter's keyboard in.
    ASSERT_TRUE(wait_until([&] { return portal.keys().size() >= 2; }));
    EXPECT_EQ(portal.keys(), (std::vector<std::string>{key(XKB_KEY_Shift_L, "press"),
                                                       key(XKB_KEY_Shift_L, "release")}));
    try {
        synth.type_text("Grüße ok");
        FAIL() << "typed ü and ß on a US layout through GNOME";
    } catch (const InputError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("has no key for ü ß,"), std::string::npos) << what;
        EXPECT_NE(what.find("nothing was typed"), std::string::npos) << what;
    }
    synth.type_text("ok");
    ASSERT_TRUE(wait_until([&] { return portal.keys().size() >= 6; }));
    std::string fault;
    const auto keys = portal.keys();
    EXPECT_EQ(typed_by({keys.begin() + 2, keys.end()}, fault), "ok") << fault;
}

// Enter and the other named keys, Ctrl+C and the wheel, with the pointer granted or not.
TEST_F(PortalTypingTest, NamedKeysCopyAndTheWheelArriveWhereTheDevicesWereGranted) {
    struct Case {
        std::vector<std::string> fake;
        std::string asked;  // the types SelectDevices asked for
        bool wheel;
    };
    for (const Case& c : {Case{{}, "3", true}, Case{{"--grant", "1"}, "3", false},
                          Case{{"--available", "1"}, "1", false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.fake));
        PrivatePortal portal(c.fake);
        PortalRemoteDesktopSynthesizer synth(portal.options());
        synth.press_key("enter");
        EXPECT_EQ(portal.record().at(0), "select types=" + c.asked + " persist=- restore=-");
        synth.press_key("Tab");
        synth.press_copy();
        EXPECT_THROW(synth.press_key("no-such-key"), InputError);
        std::vector<std::string> expected = {
            key(XKB_KEY_Return, "press"),    key(XKB_KEY_Return, "release"),
            key(XKB_KEY_Tab, "press"),       key(XKB_KEY_Tab, "release"),
            key(XKB_KEY_Control_L, "press"), key(XKB_KEY_c, "press"),
            key(XKB_KEY_c, "release"),       key(XKB_KEY_Control_L, "release")};
        if (c.wheel) {
            synth.scroll(240);
            synth.scroll(0);
            synth.scroll(-600);
            synth.scroll(30);
            expected.insert(expected.end(), {"axis 0 -2", "axis 0 5", "axis 0 -1"});
        } else {
            try {
                synth.scroll(120);
                FAIL() << "scrolled without a pointer";
            } catch (const InputError& error) {
                EXPECT_NE(std::string(error.what()).find("scrolling is refused on this path"),
                          std::string::npos)
                    << error.what();
            }
        }
        synth.press_key("enter");
        expected.insert(expected.end(),
                        {key(XKB_KEY_Return, "press"), key(XKB_KEY_Return, "release")});
        EXPECT_TRUE(wait_until([&] { return portal.keys().size() >= expected.size(); }));
        EXPECT_EQ(portal.keys(), expected);
    }
}

// A portal that keeps grants: asked with "until revoked", the token it hands out is kept where
// only the user may read it and sent at the next start, which asks the user nothing; a token the
// portal no longer honours costs one dialog.
TEST_F(PortalTypingTest, TheGrantIsKeptPrivatelyAndSparesTheDialogAtTheNextStart) {
    PrivatePortal portal({}, true);
    const auto token_file = portal.token_file();
    const auto kept = [&] {
        std::ifstream in(token_file);
        std::string token;
        std::getline(in, token);
        return token;
    };
    // One the user revoked since: the portal asks again, and its new token replaces it.
    std::filesystem::create_directories(token_file.parent_path());
    { std::ofstream(token_file) << "revoked-grant\n"; }
    ::chmod(token_file.c_str(), 0600);
    {
        PortalRemoteDesktopSynthesizer synth(portal.options());
        synth.type_text("x");
    }
    EXPECT_EQ(kept(), "grant-1");
    struct stat info {};
    ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(token_file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    {
        PortalRemoteDesktopSynthesizer synth(portal.options());
        synth.type_text("y");
    }
    // Each token serves once: the new one replaces it.
    EXPECT_EQ(kept(), "grant-2");
    const std::vector<std::string> expected = {"select types=3 persist=2 restore=revoked-grant",
                                               "dialog",
                                               "start devices=3 token=grant-1",
                                               key('x', "press"),
                                               key('x', "release"),
                                               "closed",
                                               "select types=3 persist=2 restore=grant-1",
                                               "restored",
                                               "start devices=3 token=grant-2",
                                               key('y', "press"),
                                               key('y', "release"),
                                               "closed"};
    EXPECT_TRUE(wait_until([&] { return portal.record().size() >= expected.size(); }));
    EXPECT_EQ(portal.record(), expected);
    // The grant is never in the log.
    for (const auto& line : log_) EXPECT_EQ(line.find("grant-"), std::string::npos) << line;
}

// A portal with nothing behind RemoteDesktop, or a back end that offers no keyboard: refused
// at once with the reason, nothing asked.
TEST_F(PortalTypingTest, APortalWithoutAKeyboardIsRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> fake;
        const char* reason;
    };
    for (const Case& c : {Case{{PrivatePortal::WITHOUT_REMOTE_DESKTOP},
                               "the desktop portal has no org.freedesktop.portal.RemoteDesktop"},
                          Case{{"--available", "2"},
                               "the remote-desktop portal offers no keyboard on this desktop"}}) {
        SCOPED_TRACE(c.reason);
        PrivatePortal portal(c.fake);
        try {
            PortalRemoteDesktopSynthesizer synth(portal.options());
            FAIL() << "typing through a portal without a keyboard";
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        EXPECT_TRUE(portal.record().empty()) << ::testing::PrintToString(portal.record());
    }
}

class WorkingInput : public InputSynthesizer {
  public:
    explicit WorkingInput(std::vector<std::string>* typed = nullptr) : typed_(typed) {}
    void type_text(const std::string& text) override {
        if (typed_) typed_->push_back(text);
    }
    void press_key(const std::string&) override {}
    void press_copy() override {}
    void scroll(int) override {}

  private:
    std::vector<std::string>* typed_;
};

bool logged(const std::vector<std::string>& log, const std::string& start) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The user says no in the dialog: the phrase that waited for it fails saying so, the next path
// types the phrases after it, the line says why the portal did not, and a later choice does not
// ask again.
TEST_F(PortalTypingTest, ADeclineGoesToTheNextPathWithALineAndIsNotAskedAgain) {
    PrivatePortal portal({"--decline"});
    const PortalTypingOptions options = portal.options();
    std::vector<std::string> typed;
    const std::vector<InputPath> paths = {
        {"the portal", [&] { return std::make_unique<PortalRemoteDesktopSynthesizer>(options); },
         true},
        {"the next path", [&] { return std::make_unique<WorkingInput>(&typed); }}};
    const std::string declined =
        "Typing through the next path; refused: the portal: the user declined the "
        "remote-desktop portal in the desktop's dialog";

    auto input = first_working_input(paths);
    ASSERT_TRUE(input);
    EXPECT_EQ(log_, std::vector<std::string>{"Typing through the portal"});
    try {
        input->type_text("waited");
        FAIL() << "a phrase counted as typed through a portal the user declined";
    } catch (const SetupFailed& error) {
        EXPECT_NE(std::string(error.what()).find("the user declined"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(logged(log_, declined)) << ::testing::PrintToString(log_);
    input->type_text("next");
    EXPECT_EQ(typed, std::vector<std::string>{"next"});

    log_.clear();
    input = first_working_input(paths);
    ASSERT_EQ(log_.size(), 1u) << ::testing::PrintToString(log_);
    EXPECT_TRUE(logged(log_, declined)) << log_[0];
    const auto record = portal.record();
    EXPECT_EQ(std::count(record.begin(), record.end(), "dialog"), 1) << "asked twice";
    EXPECT_TRUE(portal.keys().empty());
    EXPECT_FALSE(std::filesystem::exists(portal.token_file()));
}

// A dialog the user leaves open past the limit: the phrase that waited fails with the reason,
// and the session is given up, so that the dialog does not stay behind.
TEST_F(PortalTypingTest, ADialogLeftUnansweredFailsTheWaitingPhraseAndItsSessionIsClosed) {
    PrivatePortal portal({"--no-answer"});
    PortalTypingOptions options = portal.options();
    options.dialog_limit = std::chrono::milliseconds(200);
    PortalRemoteDesktopSynthesizer synth(options);
    for (int request = 0; request < 2; ++request) {
        try {
            synth.type_text("x");
            FAIL() << "typing without an answer from the dialog";
        } catch (const SetupFailed& error) {
            EXPECT_NE(std::string(error.what()).find("gave no answer to Start: none came in time"),
                      std::string::npos)
                << error.what();
        }
    }
    EXPECT_TRUE(wait_until([&] {
        const auto record = portal.record();
        return std::find(record.begin(), record.end(), "closed") != record.end();
    })) << ::testing::PrintToString(portal.record());
    const auto record = portal.record();
    EXPECT_EQ(std::count(record.begin(), record.end(), "dialog"), 1);
    EXPECT_TRUE(portal.keys().empty());
}

bool has_line(const PrivatePortal& portal, const std::string& line) {
    const auto record = portal.record();
    return std::find(record.begin(), record.end(), line) != record.end();
}

// The dialog holds up no one but the requests: the synthesizer is there while it is open, and
// what was asked of it meanwhile goes, in order, once the user allows it.
TEST_F(PortalTypingTest, RequestsMadeWhileTheDialogIsOpenGoOnceItIsAnswered) {
    PrivatePortal portal({PrivatePortal::ANSWER_LATER});
    PortalRemoteDesktopSynthesizer synth(portal.options());
    ASSERT_TRUE(wait_until([&] { return has_line(portal, "dialog"); }))
        << ::testing::PrintToString(portal.record());
    auto typed = std::async(std::launch::async, [&] {
        synth.type_text("held");
        synth.press_key("enter");
    });
    EXPECT_FALSE(has_line(portal, "start devices=3 token=-"));
    EXPECT_EQ(typed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "typed before the user answered";
    portal.answer_dialog();
    ASSERT_EQ(typed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    typed.get();
    ASSERT_TRUE(wait_until([&] { return portal.keys().size() >= 10; }));
    std::string fault;
    EXPECT_EQ(typed_by(portal.keys(), fault), "held\n") << fault;
}

// Quitting while the dialog is open: the request that waits ends at once with the reason,
// no other way is chosen for it, and the session is given up.
TEST_F(PortalTypingTest, AQuitWhileTheDialogIsOpenEndsTheWaitAndGivesTheSessionUp) {
    PrivatePortal portal({PrivatePortal::ANSWER_LATER});
    const PortalTypingOptions options = portal.options();
    std::vector<std::string> typed;
    bool next_made = false;
    const std::vector<InputPath> paths = {
        {"the portal", [&] { return std::make_unique<PortalRemoteDesktopSynthesizer>(options); },
         true},
        {"the next path", [&] {
             next_made = true;
             return std::make_unique<WorkingInput>(&typed);
         }}};
    std::unique_ptr<InputSynthesizer> input = first_working_input(paths);
    ASSERT_TRUE(wait_until([&] { return has_line(portal, "dialog"); }));
    auto waiting = std::async(std::launch::async, [&] { input->type_text("never"); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    input->interrupt();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the request still waits for the dialog after the quit";
    try {
        waiting.get();
        FAIL() << "a phrase counted as typed at the quit";
    } catch (const InputError& error) {
        EXPECT_NE(std::string(error.what()).find("the program is quitting"), std::string::npos)
            << error.what();
    }
    auto gone = std::async(std::launch::async, [&] { input.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(next_made) << ::testing::PrintToString(log_);
    EXPECT_TRUE(typed.empty());
    EXPECT_TRUE(wait_until([&] { return has_line(portal, "closed"); }))
        << ::testing::PrintToString(portal.record());
    EXPECT_TRUE(portal.keys().empty());
}

// The portal goes away in the middle of a phrase, or the desktop ends the session (the user
// stops it): the phrase ends in an error that says so and how far it got, never as typed, and so
// does every request after it, until a portal that went away is back: then the next request
// opens a new session.
TEST_F(PortalTypingTest, APortalOrSessionEndingMidPhraseIsAnErrorNotATypedPhrase) {
    struct Case {
        const char* what;
        std::vector<std::string> fake;
        bool version2;
        const char* reason;
        bool comes_back;
    };
    const std::vector<Case> cases = {
        {"the installed portal dies",
         {"--vanish-after", "10"},
         false,
         "the desktop portal left the session bus",
         true},
        {"our stand-in for the portal ends",
         {"--vanish-after", "10"},
         true,
         "the desktop portal left the session bus",
         true},
        {"the desktop closes the session behind the installed portal",
         {"--close-after", "10"},
         false,
         "the desktop closed the session",
         false},
        {"the desktop closes the session",
         {"--close-after", "10"},
         true,
         "the desktop closed the session",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivatePortal portal(c.fake, c.version2);
        PortalRemoteDesktopSynthesizer synth(portal.options());
        const std::string phrase(400, 'w');
        try {
            synth.type_text(phrase);
            FAIL() << "the phrase counted as typed, though the portal ended it after five keys";
        } catch (const InputError& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find("the remote-desktop portal failed"), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            EXPECT_NE(what.find(" of 400 keys of this text"), std::string::npos) << what;
        }
        try {
            synth.press_key("enter");
            FAIL() << "a key through a portal session that is gone";
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        if (!c.comes_back) {
            const auto dialogs = [&] {
                const auto record = portal.record();
                return std::count(record.begin(), record.end(), "dialog");
            };
            EXPECT_EQ(dialogs(), 1) << "asked again after the user stopped the session";
            continue;
        }
        portal.restart();
        const std::size_t before = portal.keys().size();
        synth.type_text("back");
        ASSERT_TRUE(wait_until([&] { return portal.keys().size() >= before + 8; }));
        const auto keys = portal.keys();
        std::string fault;
        EXPECT_EQ(typed_by({keys.begin() + static_cast<long>(before), keys.end()}, fault), "back")
            << fault;
    }
}

}  // namespace
}  // namespace zuxa::platform
