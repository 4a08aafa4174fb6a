#include "platform/linux/linux_backends.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/backend_log.h"
#include "platform/fake_compositor.h"
#include "platform/global_hotkeys.h"
#include "platform/input_synthesizer.h"
#include "platform/selection_reader.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/window_name_source.h"
#include "support/line_collector.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa::platform {

// GoogleTest finds this by argument-dependent lookup, which searches the enum's own namespace and
// not an unnamed one inside it; moved below, failures would no longer print the names. The array
// is indexed by the enumerator's value, so its order must follow the enum's: a new session kind
// needs its name at the matching place.
void PrintTo(LinuxSession session, std::ostream* out) {
    static const char* const NAMES[] = {"x11", "xwayland", "wayland", "none"};
    *out << NAMES[static_cast<int>(session)];
}

namespace {

// Pairs each combination of display, Wayland display and session type with the session it means.
// An X display counts whatever the session type says, as "localhost:10.0" with "tty" shows, but
// any sign of Wayland beside it turns x11 into xwayland.
TEST(LinuxBackendsTest, TheSessionDecidesAndX11ServesEveryOneToday) {
    struct Case {
        SessionEnvironment env;
        LinuxSession session;
    };
    const std::vector<Case> cases = {
        {{":0", "", "x11"}, LinuxSession::x11},
        {{":0", "", ""}, LinuxSession::x11},
        {{"localhost:10.0", "", "tty"}, LinuxSession::x11},  // ssh -X
        {{":0", "wayland-0", "wayland"}, LinuxSession::xwayland},
        {{":1", "", "wayland"}, LinuxSession::xwayland},  // the compositor's default socket
        {{"", "wayland-1", ""}, LinuxSession::wayland},
        {{"", "", "wayland"}, LinuxSession::wayland},
        {{"", "", "tty"}, LinuxSession::none},
        {{"", "", ""}, LinuxSession::none},
    };
    // The label joins the three inputs, so a failure names its row: the ssh case prints as
    // "localhost:10.0 |  | tty".
    for (const auto& c : cases) {
        const std::string label =
            c.env.display + " | " + c.env.wayland_display + " | " + c.env.session_type;
        const LinuxSession session = probe_linux_session(c.env);
        EXPECT_EQ(session, c.session) << label;
        // The back-end name is expected to be the same for each session in the table,
        // LinuxSession::none included, so this does not tell the sessions apart.
        EXPECT_EQ(linux_backend_name(session), "x11") << label;
    }
}

using Variables = std::vector<std::pair<const char*, std::string>>;

// Sets environment variables for one test (empty: unset), and puts them back.
class ScopedVariables {
  public:
    // The old value is copied into a string before the variable changes, because the pointer
    // getenv returns may not survive setenv or unsetenv. A name should appear once in a list: a
    // second entry would save the value the first one had just set, and that would be restored
    // last.
    explicit ScopedVariables(const Variables& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value.empty())
                ::unsetenv(name);
            else
                ::setenv(name, value.c_str(), 1);
        }
    }
    // A copy would restore the same variables a second time, possibly after a later guard has set
    // them.
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;
    ~ScopedVariables() {
        // A variable that was unset before is unset again, not left as an empty string; the
        // optional keeps the two apart.
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

  private:
    // The names are kept as bare pointers, so they must outlive the guard; the callers pass string
    // literals.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Lists all three variables even when they are empty, so that the guard unsets them and nothing of
// the session the tests run in shows through.
Variables variables_of(const SessionEnvironment& env) {
    return {{"DISPLAY", env.display},
            {"WAYLAND_DISPLAY", env.wayland_display},
            {"XDG_SESSION_TYPE", env.session_type}};
}

// Only a Wayland desktop with XWayland asks for X11; a platform the user names is theirs.
TEST(LinuxBackendsTest, TheWindowGoesThroughX11OnlyWhereWaylandWouldTakeItsWaysAway) {
    // `named` stands for what the user put in QT_QPA_PLATFORM. An empty `platform` expects no
    // platform to be asked for, and an empty `line_start` expects no log line at all.
    struct Case {
        LinuxSession session;
        std::string named;
        std::string platform;
        std::string line_start;
    };
    const std::vector<Case> cases = {
        {LinuxSession::xwayland, "", "xcb;wayland", "Window through XWayland (X11)"},
        {LinuxSession::wayland, "", "", "Window as a native Wayland window"},
        {LinuxSession::x11, "", "", ""},
        {LinuxSession::none, "", "", ""},
        {LinuxSession::xwayland, "wayland", "",
         "Window through the platform QT_QPA_PLATFORM names (wayland)"},
        {LinuxSession::x11, "offscreen", "",
         "Window through the platform QT_QPA_PLATFORM names (offscreen)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.session) + " / '" + c.named + "'");
        const WindowSystemChoice choice = window_system_for(c.session, c.named);
        EXPECT_EQ(choice.platform, c.platform);
        // Only the start is compared, leaving the rest of the wording free. A line shorter than
        // the expected start gives a shorter substring and fails the comparison without throwing.
        EXPECT_EQ(choice.line.substr(0, c.line_start.size()), c.line_start);
        // With an empty start the comparison above holds for any line, so this is what catches a
        // line where none should be said.
        EXPECT_EQ(choice.line.empty(), c.line_start.empty()) << choice.line;
    }
}

TEST(LinuxBackendsTest, TheProbeReadsTheEnvironmentOfTheProcess) {
    ScopedVariables session(variables_of({":7", "wayland-3", "wayland"}));
    const SessionEnvironment env = current_session_environment();
    EXPECT_EQ(env.display, ":7");
    EXPECT_EQ(env.wayland_display, "wayland-3");
    EXPECT_EQ(env.session_type, "wayland");
}

// What every facility did before there was a choice: without a display they are the X11 ones,
// and each says that it cannot reach one; the window names of a Wayland session fall back on
// the user's processes.
TEST(LinuxBackendsTest, WithoutADisplayTheX11FacilitiesReportIt) {
    // Three ways to have no X display: nothing set, a Wayland session without DISPLAY, and a
    // DISPLAY that names a server that is not there.
    for (const SessionEnvironment& env :
         {SessionEnvironment{"", "", ""}, SessionEnvironment{"", "wayland-0", "wayland"},
          SessionEnvironment{":4242", "", "x11"}}) {
        ScopedVariables session(variables_of(env));
        const std::string label = env.display + " | " + env.wayland_display;

        try {
            create_input_synthesizer();
            ADD_FAILURE() << label << ": synthetic input without a display";
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find("the X display cannot be opened"),
                      std::string::npos)
                << label << ": " << error.what();
        }

        // Unlike synthetic input, hotkeys and the selection reader are created even without a
        // display; the failure shows at first use, as a false return with an error text or as a
        // SelectionError.
        const auto hotkeys = create_global_hotkeys();
        ASSERT_TRUE(hotkeys) << label;
        std::string error;
        const std::function<void()> nothing = [] {};
        EXPECT_FALSE(hotkeys->register_hotkey("<ctrl>+<alt>+s", nothing, &error)) << label;
        EXPECT_FALSE(error.empty()) << label;
        // Called although nothing was registered: clearing up after a failed registration must
        // work too.
        hotkeys->unregister_all();

        const auto selection = create_selection_reader();
        ASSERT_TRUE(selection) << label << ": the PRIMARY selection is read, never the clipboard";
        EXPECT_THROW(selection->read_selection(), SelectionError) << label;

        // A Wayland compositor out of reach still leaves the user's processes to name.
        const auto names = window_name_source().window_names();
        // Without a Wayland display there are no names at all, which differs from an empty list:
        // the optional itself is empty.
        if (env.wayland_display.empty()) {
            EXPECT_FALSE(names.has_value()) << label;
        } else {
            ASSERT_TRUE(names.has_value()) << label;
            EXPECT_FALSE(names->process_names.empty()) << label;
        }
    }
}

// Under Wayland the desktop's portal is asked for the hotkeys first; an X11 session grabs them
// at once. Without a session bus the portal is refused with the reason, and the X11 grabs then
// say that no display can be reached.
TEST(LinuxBackendsTest, AWaylandSessionAsksThePortalForTheHotkeysFirst) {
    struct Case {
        SessionEnvironment env;
        bool portal_asked;
    };
    for (const Case& c :
         {Case{{"", "wayland-0", "wayland"}, true}, Case{{":4242", "wayland-0", "wayland"}, true},
          Case{{":4242", "", "x11"}, false}}) {
        const std::string label = c.env.display + " | " + c.env.wayland_display;
        // A fresh, empty runtime folder, so that neither a socket called wayland-0 nor a session
        // bus of the real desktop can be found in it.
        test::TempDir runtime;
        Variables variables = variables_of(c.env);
        variables.push_back({"DBUS_SESSION_BUS_ADDRESS", ""});
        variables.push_back({"XDG_RUNTIME_DIR", runtime.path().string()});
        ScopedVariables session(variables);
        test::LineCollector lines;
        // The callback refers to `lines`, which lives for one round of the loop, so the log must
        // be cleared before the round ends. That happens ahead of the ASSERT below, which may
        // leave the function early.
        set_backend_log([&](const std::string& line) { lines.add(line); });

        const auto hotkeys = create_global_hotkeys();
        // The answer may come from another thread, so writing, polling and the final reading all
        // take this lock.
        std::mutex mutex;
        std::vector<HotkeyResult> answer;
        hotkeys->register_hotkeys({{"toggle_listening", "Start/Stop", "<ctrl>+<alt>+s", {}}},
                                  [&](const std::vector<HotkeyResult>& results) {
                                      std::lock_guard lock(mutex);
                                      answer = results;
                                  });
        // A refusal is an answer as well: the wait ends once a result is there, bound or not.
        EXPECT_TRUE(test::wait_until([&] {
            std::lock_guard lock(mutex);
            return !answer.empty();
        })) << label;
        hotkeys->unregister_all();
        set_backend_log(nullptr);

        std::lock_guard lock(mutex);
        ASSERT_EQ(answer.size(), 1u) << label;
        EXPECT_EQ(answer[0].id, "toggle_listening") << label;
        EXPECT_FALSE(answer[0].bound) << label;
        // Portal asked or not, the last word is the X11 error, so the result alone does not show
        // which way was taken; the log lines below do.
        EXPECT_NE(answer[0].error.find("the X display cannot be opened"), std::string::npos)
            << label << ": " << answer[0].error;
        const std::string refused =
            "Hotkeys through X11 key grabs on XWayland: they work while an XWayland window has "
            "the focus; refused: the GlobalShortcuts portal "
            "(org.freedesktop.portal.GlobalShortcuts): no session bus (DBUS_SESSION_BUS_ADDRESS "
            "is not set)";
        if (c.portal_asked)
            EXPECT_TRUE(lines.contains(refused)) << label << "\n" << lines.joined();
        else
            EXPECT_FALSE(lines.any_starts_with("Hotkeys through")) << label << lines.joined();
    }
}

// Collects what the back ends say about their choice, for one test.
class BackendLines {
  public:
    // The callback holds `this`, so the object must stay where it was built. It appends without a
    // lock, which suits choices made on the test's own thread.
    BackendLines() {
        set_backend_log([this](const std::string& line) { lines_.push_back(line); });
    }
    // Clears the log instead of restoring an earlier callback: once a second collector exists, the
    // first receives nothing more, even after the second is gone.
    ~BackendLines() { set_backend_log(nullptr); }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

// Types nothing; its name tells the test which factory's product was handed out.
class FakeInput : public InputSynthesizer {
  public:
    explicit FakeInput(std::string name) : name(std::move(name)) {}
    void type_text(const std::string&) override {}
    void press_key(const std::string&) override {}
    void press_copy() override {}
    void scroll(int) override {}
    std::string name;
};

// The count rises when the factory runs, not when the path is built, so it shows whether a path
// was really tried. The counter is the caller's and must outlive the path.
InputPath working(const std::string& name, int* tried) {
    return {name, [name, tried] {
                ++*tried;
                return std::unique_ptr<InputSynthesizer>(std::make_unique<FakeInput>(name));
            }};
}

// The return type is spelled out because the body only throws: it would otherwise be deduced as
// void, which is no synthesizer pointer.
InputPath refusing(const std::string& name, const std::string& why, int* tried) {
    return {name, [why, tried]() -> std::unique_ptr<InputSynthesizer> {
                ++*tried;
                throw InputError(why);
            }};
}

TEST(LinuxBackendsTest,
     AWaylandSessionTriesTheVirtualKeyboardGnomeKWinThePortalAndX11HasXTestAlone) {
    // Reads the names alone and runs no factory, so no desktop is needed. The order matters, since
    // it is the order in which the paths are tried.
    const auto names = [](LinuxSession session) {
        std::vector<std::string> out;
        for (const auto& path : input_paths(session)) out.push_back(path.name);
        return out;
    };
    const std::vector<std::string> wayland = {
        "the Wayland virtual keyboard (zwp_virtual_keyboard_v1)",
        "GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop)",
        "KWin's fake input (org_kde_kwin_fake_input)",
        "the remote-desktop portal (org.freedesktop.portal.RemoteDesktop)",
        "XTest through XWayland (XWayland windows only)"};
    EXPECT_EQ(names(LinuxSession::xwayland), wayland);
    EXPECT_EQ(names(LinuxSession::wayland), wayland);
    EXPECT_EQ(names(LinuxSession::x11), std::vector<std::string>{"XTest"});
    EXPECT_EQ(names(LinuxSession::none), std::vector<std::string>{"XTest"});
}

TEST(LinuxBackendsTest, TheFirstPathThatWorksTypesAndTheLogSaysWhyTheOthersWereRefused) {
    BackendLines log;
    int first = 0, second = 0, third = 0;
    auto input =
        first_working_input({refusing("keyboard A", "no protocol A", &first),
                             working("keyboard B", &second), working("keyboard C", &third)});
    ASSERT_TRUE(input);
    // The cast holds because the only factories here that return something make a FakeInput.
    EXPECT_EQ(static_cast<FakeInput&>(*input).name, "keyboard B");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 0) << "a path after the one that works was set up";
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Typing through keyboard B; refused: keyboard A: no protocol A"});

    // Takes the log over from the collector above, whose lines were checked before. With nothing
    // refused, the line ends after the name, with no "refused" part.
    BackendLines quiet;
    first_working_input({working("keyboard A", &first)});
    EXPECT_EQ(quiet.lines(), std::vector<std::string>{"Typing through keyboard A"});
}

TEST(LinuxBackendsTest, WhenNoPathTypesOneErrorSaysWhatEachLackedAndThatDictationRecords) {
    BackendLines log;
    int tried = 0;
    try {
        first_working_input({refusing("keyboard A", "no protocol A", &tried),
                             refusing("keyboard B", "no display B", &tried)});
        FAIL() << "no path worked, yet one was handed out";
    } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "no way to type here (keyboard A: no protocol A; keyboard B: no display B); "
                  "dictation still records every utterance");
    }
    // Both factories share this counter: 2 means that the second path was still tried after the
    // first refused.
    EXPECT_EQ(tried, 2);
    const std::vector<std::string> said = {
        "Typing is not available: no way to type here (keyboard A: no protocol A; keyboard B: no "
        "display B); dictation still records every utterance"};
    EXPECT_EQ(log.lines(), said);
    // Asked again at the next phrase: refused again, said once.
    EXPECT_THROW(first_working_input({refusing("keyboard A", "no protocol A", &tried),
                                      refusing("keyboard B", "no display B", &tried)}),
                 InputError);
    // The repeated refusal throws again, yet the log still holds its single line, so what was last
    // said is remembered beyond one call.
    EXPECT_EQ(log.lines(), said);
    // One path alone: its own words, as before there was a choice.
    try {
        first_working_input({refusing("XTest", "the X display cannot be opened", &tried)});
        FAIL() << "no path worked, yet one was handed out";
    } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()), "the X display cannot be opened");
    }
}

// A compositor that offers no virtual keyboard, with no XWayland beside it: the one line says
// what is missing on each path.
TEST(LinuxBackendsTest, ACompositorWithoutAVirtualKeyboardGivesTheClearLine) {
    // Declared first so that the folder outlives the compositor whose socket is looked up in it.
    test::TempDir runtime;
    test::FakeCompositor compositor(runtime.path());
    // The bus address is set but leads to no socket, so the bus paths report that it cannot be
    // reached; an unset address gives a different reason, as the hotkey test expects.
    ScopedVariables session(Variables{
        {"XDG_RUNTIME_DIR", runtime.path().string()},
        {"WAYLAND_DISPLAY", compositor.socket_name()},
        {"XDG_SESSION_TYPE", "wayland"},
        {"DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path().string() + "/no-bus"}});
    BackendLines log;
    try {
        create_input_synthesizer();
        FAIL() << "synthetic input from a compositor that offers none";
    } catch (const InputError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("the Wayland virtual keyboard (zwp_virtual_keyboard_v1): this "
                            "compositor offers no way to type for other programs"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("GNOME's remote desktop (org.gnome.Mutter.RemoteDesktop): cannot "
                            "reach the session bus ("),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("KWin's fake input (org_kde_kwin_fake_input): this compositor offers "
                            "no fake input to this program (no org_kde_kwin_fake_input;"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("the remote-desktop portal (org.freedesktop.portal.RemoteDesktop): "
                            "cannot reach the session bus ("),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("XTest through XWayland (XWayland windows only): Synthetic input is "
                            "not available: the X display cannot be opened"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("dictation still records every utterance"), std::string::npos) << what;
        // The log line is the thrown text behind a fixed prefix, so the user reads the same
        // reasons in both places.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Typing is not available: " + what});
    }

    // A socket with no compositor behind it.
    ScopedVariables gone(Variables{{"WAYLAND_DISPLAY", "no-such-socket"}});
    // Calls one path's factory directly, so the error comes bare, without the path's name or the
    // closing words about dictation.
    try {
        create_virtual_keyboard_synthesizer();
        FAIL() << "a virtual keyboard without a compositor";
    } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()), "the Wayland compositor cannot be reached");
    }
}

// The login start is the same in every session: the XDG entry where the environment says.
TEST(LinuxBackendsTest, TheLoginStartIsTheXdgEntryOfTheEnvironment) {
    // The second guard lies over the first: it unsets XDG_CONFIG_HOME while HOME stays "/h", so
    // the entry moves from /x/config to /h/.config. Being destroyed first, it puts "/x/config"
    // back before the first guard restores the real values.
    ScopedVariables vars(Variables{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/h"}});
    EXPECT_EQ(create_autostart()->location(), "/x/config/autostart/io.github.zuxa.Zuxa.desktop");
    ScopedVariables no_config(Variables{{"XDG_CONFIG_HOME", ""}});
    EXPECT_EQ(create_autostart()->location(), "/h/.config/autostart/io.github.zuxa.Zuxa.desktop");
}

}  // namespace
}  // namespace zuxa::platform
