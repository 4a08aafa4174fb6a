#include "platform/linux/linux_backends.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/global_hotkeys.h"
#include "platform/input_synthesizer.h"
#include "platform/selection_reader.h"
#include "platform/window_name_source.h"

namespace zuxa::platform {

void PrintTo(LinuxSession session, std::ostream* out) {
    static const char* const NAMES[] = {"x11", "xwayland", "wayland", "none"};
    *out << NAMES[static_cast<int>(session)];
}

namespace {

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
    for (const auto& c : cases) {
        const std::string label =
            c.env.display + " | " + c.env.wayland_display + " | " + c.env.session_type;
        const LinuxSession session = probe_linux_session(c.env);
        EXPECT_EQ(session, c.session) << label;
        EXPECT_EQ(linux_backend_name(session), "x11") << label;
    }
}

using Variables = std::vector<std::pair<const char*, std::string>>;

// Sets environment variables for one test (empty: unset), and puts them back.
class ScopedVariables {
  public:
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
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

Variables variables_of(const SessionEnvironment& env) {
    return {{"DISPLAY", env.display},
            {"WAYLAND_DISPLAY", env.wayland_display},
            {"XDG_SESSION_TYPE", env.session_type}};
}

TEST(LinuxBackendsTest, TheProbeReadsTheEnvironmentOfTheProcess) {
    ScopedVariables session(variables_of({":7", "wayland-3", "wayland"}));
    const SessionEnvironment env = current_session_environment();
    EXPECT_EQ(env.display, ":7");
    EXPECT_EQ(env.wayland_display, "wayland-3");
    EXPECT_EQ(env.session_type, "wayland");
}

// What every facility did before there was a choice: without a display they are the X11 ones,
// and each says that it cannot reach one.
TEST(LinuxBackendsTest, WithoutADisplayTheX11FacilitiesReportIt) {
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

        const auto hotkeys = create_global_hotkeys();
        ASSERT_TRUE(hotkeys) << label;
        std::string error;
        const std::function<void()> nothing = [] {};
        EXPECT_FALSE(hotkeys->register_hotkey("<ctrl>+<alt>+s", nothing, &error)) << label;
        EXPECT_FALSE(error.empty()) << label;
        hotkeys->unregister_all();

        const auto selection = create_selection_reader();
        ASSERT_TRUE(selection) << label << ": the PRIMARY selection is read, never the clipboard";
        EXPECT_THROW(selection->read_selection(), SelectionError) << label;

        EXPECT_FALSE(window_name_source().window_names().has_value()) << label;
    }
}

// The login start is the same in every session: the XDG entry where the environment says.
TEST(LinuxBackendsTest, TheLoginStartIsTheXdgEntryOfTheEnvironment) {
    ScopedVariables vars(Variables{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/h"}});
    EXPECT_EQ(create_autostart()->location(), "/x/config/autostart/io.github.zuxa.Zuxa.desktop");
    ScopedVariables no_config(Variables{{"XDG_CONFIG_HOME", ""}});
    EXPECT_EQ(create_autostart()->location(), "/h/.config/autostart/io.github.zuxa.Zuxa.desktop");
}

}  // namespace
}  // namespace zuxa::platform
