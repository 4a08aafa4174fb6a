// The hotkeys of a Wayland desktop through the GlobalShortcuts portal: the real xdg-desktop-portal
// frontend on a private bus, a desktop back end of the test's own behind it, and the X11 grabs of
// the private X desktop (scripts/test-desktop) as the fallback.
#include "platform/linux/portal_global_hotkeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend_log.h"
#include "platform/private_shortcuts_portal.h"
#include "platform/x11/x11_backend.h"
#include "support/line_collector.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;
using test::PrivateShortcutsPortal;

// Handed to the hotkeys in start_on() as the name of the fallback; the log line below is expected
// to repeat it word for word.
const char* const FALLBACK =
    "X11 key grabs on XWayland: they work while an XWayland window has the focus";
const char* const PORTAL_LINE =
    "Hotkeys through the GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts): they "
    "work whatever window has the focus";
// Only the start of the line: the tests append the reason they expect and compare by prefix.
const std::string FALLBACK_LINE = std::string("Hotkeys through ") + FALLBACK +
                                  "; refused: the GlobalShortcuts portal "
                                  "(org.freedesktop.portal.GlobalShortcuts): ";

// Every answer the set got, from whichever thread.
class Answers {
  public:
    // The returned function keeps a pointer to this object, so the object has to outlive the
    // hotkeys that hold the function.
    HotkeyResults sink() {
        return [this](const std::vector<HotkeyResult>& results) {
            std::lock_guard lock(mutex_);
            answers_.push_back(results);
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }
    // Returns a copy made under the lock, so the caller can go through it while further answers
    // arrive. Empty before the first answer.
    std::vector<HotkeyResult> last() const {
        std::lock_guard lock(mutex_);
        return answers_.empty() ? std::vector<HotkeyResult>{} : answers_.back();
    }
    // "id=trigger" or "id!error" for each, for comparing at once.
    std::string last_text() const {
        // A space follows each entry, the last one too, which is why the expected strings in the
        // tests end in a space.
        std::string out;
        for (const HotkeyResult& r : last())
            out += r.id + (r.bound ? "=" + r.trigger : "!" + r.error) + " ";
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<HotkeyResult>> answers_;
};

class PortalHotkeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        // Kept before start_on() or a test changes them, since the environment is shared by every
        // test in the process.
        saved_bus_ =
            std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
        saved_runtime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        // The sink points into this fixture, so TearDown has to take it out again before log_ is
        // gone.
        set_backend_log([this](const std::string& line) { log_.add(line); });
    }
    void TearDown() override {
        // The hotkeys go first, while the log sink, the answers and the counters they call into
        // still exist; only then is the sink removed and the environment restored.
        if (hotkeys_) hotkeys_->unregister_all();
        hotkeys_.reset();
        set_backend_log(nullptr);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    }

    // The hotkeys, reaching the portal's bus; the fallback counted when made.
    void start(const PrivateShortcutsPortal& portal) { start_on(portal.address()); }
    // An empty address removes the variable instead of setting it to nothing, which is how a test
    // gets a session without a bus. The environment is changed before the object is made, so the
    // object cannot pick up the desktop's own bus.
    void start_on(const std::string& address) {
        if (address.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        hotkeys_ = std::make_unique<PortalGlobalHotkeys>(
            [this] {
                // Counts runs of the factory, so a test can show that the portal served the set
                // without the X11 grabs ever being made.
                ++fallbacks_;
                return create_x11_global_hotkeys();
            },
            FALLBACK);
    }

    // A fresh set on each call, because registering takes it over. The order matters: the expected
    // answers and the back end's list name the three in this order.
    std::vector<HotkeyBinding> set() {
        return {{"toggle_listening", "Start/Stop", "<ctrl>+<alt>+s", [this] { ++s_; }},
                {"toggle_window", "Minimize/Restore", "<ctrl>+<alt>+m", [this] { ++m_; }},
                {"quit", "Exit", "<ctrl>+<alt>+x", [this] { ++x_; }}};
    }

    // Counts all answers since the test began, not new ones: after a second registration or a
    // changed trigger the test has to ask for 2, or the first answer would satisfy it at once.
    bool answered(std::size_t n = 1) {
        return test::wait_until([&] { return answers_.count() >= n; });
    }

    // Presses the keys on the X display, past the portal, so only an X11 grab can react to them.
    static bool xdotool(const std::string& keys) {
        return std::system(("xdotool key " + keys).c_str()) == 0;
    }

    test::LineCollector log_;
    Answers answers_;
    // Declared after the log and the answers, so it is destroyed before them even if TearDown did
    // not reset it.
    std::unique_ptr<PortalGlobalHotkeys> hotkeys_;
    // Atomic because the actions may run on another thread than the one that waits for them.
    std::atomic<int> s_{0}, m_{0}, x_{0}, fallbacks_{0};
    std::string saved_bus_, saved_runtime_;
};

TEST_F(PortalHotkeysTest, TheSetIsBoundInTheDesktopsFormAndEachFiresOnceOnTheRelease) {
    PrivateShortcutsPortal portal;
    ASSERT_EQ(portal.problem(), "");
    start(portal);
    hotkeys_->register_hotkeys(set(), answers_.sink());
    ASSERT_TRUE(answered()) << log_.joined() << portal.logs();

    // The answer carries the trigger as the desktop reports it: "<ctrl>+<alt>+s" went in and
    // "CTRL+ALT+s" comes back.
    EXPECT_EQ(answers_.last_text(),
              "toggle_listening=CTRL+ALT+s toggle_window=CTRL+ALT+m quit=CTRL+ALT+x ");
    // What the back end itself received, one line per hotkey as id, description and trigger.
    EXPECT_EQ(portal.bound(),
              "toggle_listening|Start/Stop|CTRL+ALT+s\n"
              "toggle_window|Minimize/Restore|CTRL+ALT+m\n"
              "quit|Exit|CTRL+ALT+x\n");
    EXPECT_TRUE(log_.contains(PORTAL_LINE)) << log_.joined();
    EXPECT_EQ(fallbacks_.load(), 0);

    ASSERT_TRUE(portal.press("toggle_listening"));
    // The wait is expected to run out: 300 ms without a call show that the press alone does not
    // fire.
    EXPECT_FALSE(test::wait_until([&] { return s_ > 0; }, 300ms)) << "fired before the release";
    ASSERT_TRUE(portal.release("toggle_listening"));
    EXPECT_TRUE(test::wait_until([&] { return s_ > 0; })) << portal.logs();
    ASSERT_TRUE(portal.press("quit") && portal.release("quit"));
    EXPECT_TRUE(test::wait_until([&] { return x_ > 0; }));
    // A let-go without a press before it (a key held since before the binding) does nothing.
    ASSERT_TRUE(portal.release("toggle_window"));
    // Sent after the stray release, so once this second quit has been counted the release before
    // it has had its turn, and the check that m_ is still 0 means something.
    ASSERT_TRUE(portal.press("quit") && portal.release("quit"));
    EXPECT_TRUE(test::wait_until([&] { return x_ == 2; }));
    EXPECT_EQ(s_.load(), 1);
    EXPECT_EQ(m_.load(), 0);

    // The X11 combination is not grabbed meanwhile: the desktop owns it.
    ASSERT_TRUE(xdotool("ctrl+alt+s"));
    // s_ is 1 from the portal's press above; a 2 would mean that an X11 grab had fired as well.
    EXPECT_FALSE(test::wait_until([&] { return s_ > 1; }, 300ms));
}

TEST_F(PortalHotkeysTest, ATriggerTheUserChangesIsAnsweredAgain) {
    PrivateShortcutsPortal portal;
    ASSERT_EQ(portal.problem(), "");
    start(portal);
    hotkeys_->register_hotkeys(set(), answers_.sink());
    ASSERT_TRUE(answered());
    ASSERT_TRUE(portal.change_trigger("toggle_window", "LOGO+w"));
    // The second answer comes without a second registration; the change in the desktop alone sets
    // it off.
    ASSERT_TRUE(answered(2)) << portal.logs();
    // The whole set is reported again, the two unchanged triggers included.
    EXPECT_EQ(answers_.last_text(),
              "toggle_listening=CTRL+ALT+s toggle_window=LOGO+w quit=CTRL+ALT+x ");
}

// Declined, or no portal to ask: the fallback line says why, and the X11 grabs serve the set.
TEST_F(PortalHotkeysTest, WithoutThePortalsYesTheX11GrabsServeTheSetAndTheLineSaysWhy) {
    struct Case {
        const char* name;
        PrivateShortcutsPortal::Parts parts;
        unsigned bind_answer;
        bool bus;
        std::string why;
    };
    // Each row takes away a different part: the user's consent, the binding, the back end, the
    // portal, and last the bus itself. The "no back end" reason stops at its bracket because the
    // text after it is not fixed here.
    const Case cases[] = {
        {"declined", PrivateShortcutsPortal::Parts::portal, 1, true,
         "the user declined the hotkeys"},
        {"refused", PrivateShortcutsPortal::Parts::portal, 2, true,
         "the portal did not bind the hotkeys"},
        {"no back end", PrivateShortcutsPortal::Parts::frontend, 0, true,
         "the desktop portal offers no GlobalShortcuts ("},
        {"no portal", PrivateShortcutsPortal::Parts::bus, 0, true,
         "no desktop portal (org.freedesktop.portal.Desktop) on the session bus"},
        {"no bus", PrivateShortcutsPortal::Parts::bus, 0, false,
         "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateShortcutsPortal portal(c.parts);
        ASSERT_EQ(portal.problem(), "");
        // 0 leaves the back end's answer as it is; the rows that have no back end use it, as there
        // is nothing to tell.
        if (c.bind_answer != 0) {
            ASSERT_TRUE(portal.set_bind_answer(c.bind_answer));
        }
        // An empty folder, since a D-Bus client without an address may look for a socket named
        // "bus" in the runtime folder. Otherwise the "no bus" row could reach the desktop's real
        // bus.
        test::TempDir no_runtime;
        ::setenv("XDG_RUNTIME_DIR", no_runtime.path().c_str(), 1);
        start_on(c.bus ? portal.address() : std::string());
        // The fixture lives through all rows, so the log and the counter start afresh, and the
        // answers are counted from where they stand.
        log_.clear();
        s_ = 0;
        const std::size_t before = answers_.count();
        hotkeys_->register_hotkeys(set(), answers_.sink());
        ASSERT_TRUE(test::wait_until([&] { return log_.any_starts_with(FALLBACK_LINE + c.why); }))
            << log_.joined() << portal.logs();
        ASSERT_TRUE(test::wait_until([&] { return answers_.count() > before; }));
        // Now in the X11 form: "Ctrl+Alt+S" where the portal would have said "CTRL+ALT+s".
        EXPECT_EQ(answers_.last_text(),
                  "toggle_listening=Ctrl+Alt+S toggle_window=Ctrl+Alt+M quit=Ctrl+Alt+X ");
        EXPECT_FALSE(log_.contains(PORTAL_LINE));
        // Holds for the declined and refused rows too: a set that was asked for but turned down
        // must not count as bound.
        EXPECT_EQ(portal.bound(), "");
        ASSERT_TRUE(xdotool("ctrl+alt+s"));
        EXPECT_TRUE(test::wait_until([&] { return s_ == 1; }));
        // Frees the X11 grabs before the next row asks for the same combinations, and while this
        // row's portal is still there.
        hotkeys_->unregister_all();
        hotkeys_.reset();
    }
}

TEST_F(PortalHotkeysTest, APortalThatGoesAwayIsSaidAndTheX11GrabsTakeOver) {
    struct Case {
        const char* name;
        // The call that takes a part of the running portal away, chosen by row and made once the
        // hotkeys are bound.
        void (PrivateShortcutsPortal::*stop)();
        const char* why;
    };
    const Case cases[] = {
        {"the frontend ends", &PrivateShortcutsPortal::stop_frontend,
         "org.freedesktop.portal.Desktop left the session bus"},
        // The bus may say first that the portal left, or close at once.
        {"the bus ends", &PrivateShortcutsPortal::stop_bus, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateShortcutsPortal portal;
        ASSERT_EQ(portal.problem(), "");
        start(portal);
        log_.clear();
        m_ = 0;
        const std::size_t before = answers_.count();
        hotkeys_->register_hotkeys(set(), answers_.sink());
        // The first answer is the portal's; the log line checked next makes sure of it, or the
        // loss below would prove nothing.
        ASSERT_TRUE(answered(before + 1));
        ASSERT_TRUE(log_.contains(PORTAL_LINE)) << log_.joined();

        (portal.*c.stop)();
        EXPECT_TRUE(test::wait_until([&] {
            // The line must begin with this text and also hold the closing words. With an empty
            // reason the prefix ends at the bracket, so any reason is accepted.
            const std::string said = std::string("The GlobalShortcuts portal went away (") + c.why;
            for (const std::string& line : log_.lines())
                if (line.rfind(said, 0) == 0 &&
                    line.find("): its hotkeys no longer work") != std::string::npos)
                    return true;
            return false;
        })) << log_.joined();
        EXPECT_TRUE(test::wait_until([&] { return log_.contains(FALLBACK_LINE + "it went away"); }))
            << log_.joined();
        // The second answer is the fallback's, given to the same sink without the test registering
        // again.
        ASSERT_TRUE(answered(before + 2));
        EXPECT_EQ(answers_.last_text(),
                  "toggle_listening=Ctrl+Alt+S toggle_window=Ctrl+Alt+M quit=Ctrl+Alt+X ");
        ASSERT_TRUE(xdotool("ctrl+alt+m"));
        // Exactly one, counted from the reset above: the grab works, and a single key press does
        // not fire twice.
        EXPECT_TRUE(test::wait_until([&] { return m_ == 1; }));
        hotkeys_->unregister_all();
        hotkeys_.reset();
    }
}

// The session ends with the hotkeys, from an action too (Exit does that).
TEST_F(PortalHotkeysTest, UnregisteringClosesTheSessionEvenFromAnAction) {
    PrivateShortcutsPortal portal;
    ASSERT_EQ(portal.problem(), "");
    start(portal);
    std::vector<HotkeyBinding> bindings = set();
    std::atomic<bool> done{false};
    // The third binding is "quit". Its action ends the hotkeys while they are still calling it,
    // which would hang if unregistering waited for the running action to finish.
    bindings[2].action = [&] {
        hotkeys_->unregister_all();
        done = true;
    };
    hotkeys_->register_hotkeys(std::move(bindings), answers_.sink());
    ASSERT_TRUE(answered());
    ASSERT_TRUE(portal.press("quit") && portal.release("quit"));
    // Set after unregister_all(), so this shows that the call came back.
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
    // The desktop has to see the session closed; otherwise the combinations could stay taken after
    // the hotkeys are gone.
    EXPECT_TRUE(test::wait_until([&] { return portal.closed() == 1; })) << portal.logs();

    // And a new set binds again.
    hotkeys_->register_hotkeys(set(), answers_.sink());
    // Two answers in all: one for the set that ended itself and one for this set, on the same
    // object.
    ASSERT_TRUE(answered(2));
    EXPECT_EQ(answers_.last_text(),
              "toggle_listening=CTRL+ALT+s toggle_window=CTRL+ALT+m quit=CTRL+ALT+x ");
}

// A plain text conversion, so it needs neither the fixture nor a desktop.
TEST(PortalTriggerTest, CombinationsInThePortalsForm) {
    // Angle brackets are optional, letters stay lower case, "f5" becomes "F5", and "enter" and
    // "esc" take their X key names. Modifiers without a key give an empty trigger.
    const std::pair<const char*, const char*> cases[] = {
        {"<ctrl>+<alt>+s", "CTRL+ALT+s"}, {"ctrl+shift+f5", "CTRL+SHIFT+F5"},
        {"<super>+space", "LOGO+space"},  {"alt+enter", "ALT+Return"},
        {"ctrl+esc", "CTRL+Escape"},      {"<ctrl>+<alt>", ""},
    };
    for (const auto& [combination, trigger] : cases)
        EXPECT_EQ(portal_trigger(combination), trigger) << combination;
}

}  // namespace
}  // namespace zuxa::platform
