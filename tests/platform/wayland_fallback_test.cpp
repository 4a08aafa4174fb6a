// What the snapshot and read-aloud do in a Wayland session whose compositor offers neither the
// window list nor data-control (a compositor of the test's own that offers a seat alone), and
// where there is no compositor at all.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_tracker.h"
#include "platform/backend_log.h"
#include "platform/fake_compositor.h"
#include "platform/linux/own_processes.h"
#include "platform/selection_reader.h"
#include "platform/wayland/data_control_selection.h"
#include "platform/wayland/wayland_window_names.h"
#include "platform/window_name_source.h"
#include "support/temp_dir.h"

namespace zuxa::platform {
namespace {

using Variables = std::vector<std::pair<const char*, std::string>>;

// Environment variables for one test (empty: unset), put back afterwards.
class Environment {
  public:
    // Each old value is read before its variable is overwritten. Restoring runs in list order, so
    // a name may appear only once per list: a repeated one would end with the value its first
    // entry had set.
    explicit Environment(const Variables& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The copy into a string is needed because the pointer from getenv may not survive the
            // setenv that follows. A variable that was set but empty is saved as an empty string,
            // not as nullopt, so it comes back empty instead of unset.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            set(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
        }
    }
    // A copy would put the saved values back a second time, possibly over a later change.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (const auto& [name, value] : saved_) set(name, value);
    }

  private:
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Names are kept as bare pointers, so they must outlive the object; string literals do.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class Lines {
  public:
    Lines() {
        set_backend_log([this](const std::string& line) { lines_.push_back(line); });
    }
    // The installed callback holds this object's address, so it is removed here, before lines_ is
    // destroyed.
    ~Lines() { set_backend_log(nullptr); }
    const std::vector<std::string>& get() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

const std::string NO_LIST =
    "Open applications from the user's processes; refused: the Wayland window list "
    "(zwlr_foreign_toplevel_manager_v1): this compositor does not offer it";

class WaylandFallbackTest : public ::testing::Test {
  protected:
    // The order of these members matters. The compositor puts its socket in runtime_, and session_
    // needs the socket's name. Destruction runs backwards: the variables are restored first, then
    // the compositor ends, and the directory goes last.
    test::TempDir runtime_;
    test::FakeCompositor compositor_{runtime_.path()};
    Environment session_{Variables{{"XDG_RUNTIME_DIR", runtime_.path().string()},
                                   {"WAYLAND_DISPLAY", compositor_.socket_name()},
                                   {"XDG_SESSION_TYPE", "wayland"},
                                   {"DISPLAY", ""}}};
};

TEST_F(WaylandFallbackTest, WithoutTheWindowListTheSnapshotIsTheUsersProcessesAndTheLogSaysWhy) {
    Lines log;
    // A fixed process list stands in for the real one, so the names can be compared exactly
    // whatever runs on the machine.
    WaylandWindowNames source(WaylandWindowNames::DEFAULT_TIMEOUT, [] {
        return std::vector<std::string>{"editor", "shell"};
    });
    // The second round asks again under the same conditions: the names must come back alike, and
    // the log must still hold the single line from the first.
    for (int i = 0; i < 2; ++i) {
        const auto names = source.window_names();
        ASSERT_TRUE(names.has_value());
        EXPECT_EQ(names->process_names, (std::vector<std::string>{"editor", "shell"}));
        EXPECT_TRUE(names->class_instances.empty());
    }
    EXPECT_EQ(log.get(), std::vector<std::string>{NO_LIST}) << "said once, while it holds";

    // The session's own source and the snapshot built on it: this very process is listed.
    const auto own = own_process_names();
    ASSERT_TRUE(own.has_value());
    // This must match the name of the executable this test is built into. At 22 characters it is
    // longer than the 15 that Linux keeps as a process's short name, so a list made from short
    // names alone would not contain it.
    const std::string me = "platform_backends_test";
    ASSERT_NE(std::find(own->begin(), own->end(), me), own->end());
    AppTracker tracker("linux");
    const auto snapshot = tracker.get_all_open_applications();
    EXPECT_NE(std::find(snapshot.begin(), snapshot.end(), me), snapshot.end());
    EXPECT_TRUE(std::is_sorted(snapshot.begin(), snapshot.end()));
}

// Another user's processes are no application of this user: pid 1 runs as root, and the test
// as anyone else, or as root, where the kernel's threads (no command line) are left out.
TEST(OwnProcessesTest, OnlyThisUsersProgramsCount) {
    const auto own = own_process_names();
    ASSERT_TRUE(own.has_value());
    // Where these threads are not visible, as in a container with its own process namespace, the
    // checks hold trivially.
    for (const char* kernel : {"kthreadd", "ksoftirqd/0", "rcu_sched"}) {
        EXPECT_EQ(std::find(own->begin(), own->end(), kernel), own->end()) << kernel;
    }
}

TEST_F(WaylandFallbackTest, WithoutDataControlOrXWaylandTheSelectionSaysWhyAtEveryRead) {
    Lines log;
    const auto reader = create_selection_reader();
    ASSERT_TRUE(reader);
    const std::string refused =
        "the Wayland data-control protocol (zwlr_data_control_manager_v1): this compositor does "
        "not offer it";
    // The factory still returns a reader when nothing can serve it. The reason is logged once on
    // creation, and the reads below report it as an error.
    EXPECT_EQ(log.get(), std::vector<std::string>{"No way to read the selection: " + refused +
                                                  "; no XWayland"});
    // Two reads show that the refusal is lasting: the second must throw the same words, not return
    // an empty selection.
    for (int i = 0; i < 2; ++i) {
        try {
            reader->read_selection();
            FAIL() << "a selection read without a way to read it";
        } catch (const SelectionError& error) {
            EXPECT_EQ(std::string(error.what()), "the selection cannot be read here: " + refused +
                                                     ", and there is no XWayland");
        }
    }
}

TEST_F(WaylandFallbackTest, WithXWaylandBesideItTheSelectionIsXWaylandsAndTheLogSaysWhy) {
    // This covers the fixture's unset DISPLAY for this test only. Being a local, it is undone
    // before the fixture's session_ restores the original value.
    Environment xwayland(Variables{{"DISPLAY", ":4242"}});
    Lines log;
    const auto reader = create_selection_reader();
    ASSERT_TRUE(reader);
    // XWayland is chosen although no server answers at :4242, so the factory's choice does not
    // prove that the display works; the failure comes out at the read below.
    EXPECT_EQ(log.get(), std::vector<std::string>{
                             "Selection read through XWayland's primary selection; refused: the "
                             "Wayland data-control protocol (zwlr_data_control_manager_v1): this "
                             "compositor does not offer it"});
    // That X server does not exist here: the X11 reader's own words.
    try {
        reader->read_selection();
        FAIL() << "read from a display that does not exist";
    } catch (const SelectionError& error) {
        EXPECT_NE(std::string(error.what()).find("the X display cannot be opened"),
                  std::string::npos)
            << error.what();
    }
}

// The user's processes, as a source of the test gives them.
std::optional<std::vector<std::string>> some_processes() {
    return std::vector<std::string>{"editor", "shell"};
}

// Without a compositor to ask, the snapshot is still the user's processes, as where the
// compositor offers no window list; the log says why.
TEST(WaylandWindowNamesTest, NoCompositorMeansTheUsersProcessesAndTheLogSaysWhy) {
    test::TempDir runtime;
    // The directory exists but holds no such socket, so connecting fails outright and the log says
    // "cannot be reached" instead of naming a timeout.
    Environment gone(
        {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"WAYLAND_DISPLAY", "no-such-socket"}});
    Lines log;
    WaylandWindowNames source(WaylandWindowNames::DEFAULT_TIMEOUT, some_processes);
    const auto names = source.window_names();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->process_names, *some_processes());
    EXPECT_TRUE(names->class_instances.empty());
    EXPECT_EQ(log.get(), std::vector<std::string>{"Open applications from the user's processes; "
                                                  "refused: the Wayland compositor cannot be "
                                                  "reached"});
}

// A compositor that accepts the connection and then never answers: every wait ends by its
// deadline.
class HungCompositor {
  public:
    // The socket listens but nothing calls accept. The kernel completes a client's connect from
    // the backlog, and its requests wait in the socket's buffer, so the client gets as far as
    // waiting for a reply.
    explicit HungCompositor(const std::filesystem::path& dir) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / NAME).string();
        // copy adds no terminator; the zeroed address and the byte held back supply it. With the
        // 108 bytes Linux gives sun_path, 107 remain for the path, and "/zuxa-hung-wayland" takes
        // 18 of them, so dir may have at most 89.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0) {
            throw std::runtime_error("the hung compositor's socket cannot be made");
        }
    }
    // Closing does not remove the socket's file, which stays in the directory given to the
    // constructor.
    ~HungCompositor() { ::close(fd_); }
    HungCompositor(const HungCompositor&) = delete;
    HungCompositor& operator=(const HungCompositor&) = delete;

    // Clients find the socket by this name through WAYLAND_DISPLAY, so bind and the test's
    // environment both take it from here.
    static constexpr const char* NAME = "zuxa-hung-wayland";

  private:
    int fd_ = -1;
};

TEST(WaylandDeadlinesTest, ACompositorThatNeverAnswersHoldsNoCallerWithoutEnd) {
    using namespace std::chrono_literals;
    test::TempDir runtime;
    HungCompositor hung(runtime.path());
    Environment session(Variables{{"XDG_RUNTIME_DIR", runtime.path().string()},
                                  {"WAYLAND_DISPLAY", HungCompositor::NAME},
                                  {"XDG_SESSION_TYPE", "wayland"},
                                  {"DISPLAY", ""}});
    Lines log;
    // The limit is repeated in the expected log line below, so the two change together.
    WaylandWindowNames source(200ms, some_processes);
    const auto names = source.window_names();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->process_names, *some_processes());
    EXPECT_EQ(log.get(), std::vector<std::string>{"Open applications from the user's processes; "
                                                  "refused: the Wayland compositor did not "
                                                  "answer within 200 ms"});
    try {
        // Of the two limits, the shorter 200 ms one for a single step runs out first, and the
        // message names it, not the 1000 ms for the whole read. Construction is inside the try as
        // well, so the error may come from either call.
        DataControlSelection(200ms, 1000ms).read_selection();
        FAIL() << "a selection from a compositor that never answered";
    } catch (const SelectionError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "the selection cannot be read: the Wayland compositor did not answer within "
                  "200 ms");
    }
}

}  // namespace
}  // namespace zuxa::platform
