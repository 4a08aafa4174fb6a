// The open-application snapshot and the primary selection on the private Wayland desktop
// (scripts/test-wayland-desktop: headless sway with XWayland), asked of the compositor by the
// real factories, against native and XWayland clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/app_tracker.h"
#include "platform/backend_log.h"
#include "platform/desktop_helpers.h"
#include "platform/input_synthesizer.h"
#include "platform/selection_reader.h"
#include "platform/wayland/data_control_selection.h"
#include "platform/wayland/wayland_backend.h"
#include "platform/wayland_target.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "text/utf8.h"

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;
using test::wait_until;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Standard output of a command run to its end.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Collects the back ends' lines for one test.
class BackendLines {
  public:
    BackendLines() {
        set_backend_log([this](const std::string& line) { lines_.push_back(line); });
    }
    ~BackendLines() { set_backend_log(nullptr); }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

// The desktop has no devices of its own, and a window gets the keyboard focus only from a seat
// with a keyboard: one stays plugged in for the whole run.
class PluggedInKeyboard : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("ZUXA_TEST_WAYLAND")) keyboard_ = create_virtual_keyboard_synthesizer();
    }
    void TearDown() override { keyboard_.reset(); }

  private:
    std::unique_ptr<InputSynthesizer> keyboard_;
};

const auto* const KEYBOARD = ::testing::AddGlobalTestEnvironment(new PluggedInKeyboard);

class WaylandFacilitiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_WAYLAND")) {
            GTEST_SKIP() << "needs the private Wayland desktop (scripts/test-wayland-desktop)";
        }
    }

    // wl-copy owning a selection with the contents of a file (any size, any bytes), in the
    // foreground so that it ends with the test.
    std::unique_ptr<ChildProcess> wl_copy(const std::string& text, bool primary) {
        const std::string file = dir_.file("copy" + std::to_string(++copies_));
        std::ofstream(file, std::ios::binary) << text;
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     primary ? "exec wl-copy --foreground --primary <\"$0\""
                                             : "exec wl-copy --foreground <\"$0\"",
                                     file});
    }

    std::string clipboard() { return output_of("wl-paste --no-newline 2>/dev/null"); }

    TempDir dir_;
    int copies_ = 0;
};

// A native window and an XWayland window, each by the name its application gives it.
TEST_F(WaylandFacilitiesTest, TheSnapshotListsNativeAndXWaylandWindowsByName) {
    BackendLines log;
    AppTracker tracker("linux");
    test::WaylandTarget native(ZUXA_WAYLAND_TARGET);
    std::optional<test::TypingTarget> xwayland;
    if (std::getenv("DISPLAY")) xwayland.emplace(dir_.path().string(), "zuxa-x-target");

    std::vector<std::string> names;
    const auto listed = [&](const std::vector<std::string>& wanted) {
        return wait_until([&] {
            names = tracker.get_all_open_applications();
            return std::all_of(wanted.begin(), wanted.end(),
                               [&](const std::string& w) { return contains(names, w); });
        });
    };
    // sway names XWayland windows by their WM_CLASS class.
    std::vector<std::string> wanted = {"zuxa-typing-target"};
    if (xwayland) wanted.push_back("TypingTarget");
    ASSERT_TRUE(listed(wanted)) << testing::PrintToString(names);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // The window list, not the processes: this test's own process has no window.
    EXPECT_FALSE(contains(names, "platform_wayland_facilities_test"));
    const std::string path =
        "Open applications through the Wayland window list "
        "(zwlr_foreign_toplevel_manager_v1)";
    EXPECT_TRUE(contains(log.lines(), path)) << testing::PrintToString(log.lines());
    // Said when it changes, not for every snapshot.
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), path), 1);

    if (xwayland) {
        xwayland.reset();
        EXPECT_TRUE(wait_until([&] {
            names = tracker.get_all_open_applications();
            return !contains(names, "TypingTarget");
        })) << "a closed window stays listed";
        EXPECT_TRUE(contains(names, "zuxa-typing-target"));
    }
}

TEST_F(WaylandFacilitiesTest, TheFactoryReadsThePrimarySelectionThroughDataControl) {
    BackendLines log;
    const auto reader = create_selection_reader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Selection read through the Wayland "
                                                    "data-control protocol "
                                                    "(zwlr_data_control_manager_v1)"});
    const std::string text =
        "Grüße — “selected” Привет 日本語 😀👍🏽 & <b> $HOME `x`\n\tend";
    const auto owner = wl_copy(text, true);
    EXPECT_TRUE(wait_until([&] { return reader->read_selection() == text; }))
        << reader->read_selection();
}

// The owner keeps the focus on its window, and the clipboard keeps what it held.
TEST_F(WaylandFacilitiesTest, ReadingTakesNoFocusAndLeavesTheClipboardAsItWas) {
    test::WaylandTarget focused(ZUXA_WAYLAND_TARGET);
    const auto clipboard_owner = wl_copy("clipboard before", false);
    ASSERT_TRUE(wait_until([&] { return clipboard() == "clipboard before"; })) << clipboard();

    DataControlSelection reader;
    auto owner = wl_copy("selected words", true);
    ASSERT_TRUE(wait_until([&] { return reader.read_selection() == "selected words"; }));
    EXPECT_EQ(reader.read_selection(), "selected words");  // a second read asks again
    EXPECT_EQ(clipboard(), "clipboard before");
    EXPECT_EQ(focused.events_starting("unfocus").size(), 0u)
        << testing::PrintToString(focused.events());

    // Its owner gone, nothing is selected.
    owner.reset();
    EXPECT_TRUE(wait_until([&] { return reader.read_selection().empty(); }));
    EXPECT_EQ(clipboard(), "clipboard before");
}

// Texts beyond one read of the pipe arrive whole; beyond the bound they are cut between
// characters, and the owner still holds the selection afterwards.
TEST_F(WaylandFacilitiesTest, LargeTextsArriveInPiecesAndAreCutBetweenCharacters) {
    std::string medium;
    while (medium.size() < 50 * 1024) medium += "Ж😀e€ ";
    std::string huge;
    while (huge.size() < 300 * 1024) huge += "a😀Жb€";

    DataControlSelection reader;
    {
        const auto owner = wl_copy(medium, true);
        EXPECT_TRUE(wait_until([&] { return reader.read_selection() == medium; }));
    }
    const auto owner = wl_copy(huge, true);
    std::string got;
    ASSERT_TRUE(wait_until([&] {
        got = reader.read_selection();
        return !got.empty() && got != medium;
    }));
    EXPECT_LE(got.size(), SelectionReader::MAX_SELECTION_BYTES);
    EXPECT_GT(got.size(), SelectionReader::MAX_SELECTION_BYTES - 4);
    EXPECT_EQ(huge.compare(0, got.size(), got), 0) << "not the text's beginning";
    EXPECT_TRUE(text::is_valid_utf8(got));
    EXPECT_EQ(reader.read_selection(), got) << "the owner did not survive the cut";
}

// An XWayland application's selection, through the compositor's bridge.
TEST_F(WaylandFacilitiesTest, AnXWaylandOwnersSelectionIsReadToo) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no XWayland on this desktop";
    // XWayland hands a selection on only from the window with the focus.
    test::TypingTarget focus(dir_.path().string(), "zuxa-x-owner");
    const std::string text = "X owner: café 日本 😀";
    const std::string ready = dir_.file("x-owner.ready");
    ChildProcess x_owner({ZUXA_SELECTION_OWNER, "--ready", ready, "--log", dir_.file("x-owner.log"),
                          "--primary", text});
    ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); }));
    DataControlSelection reader;
    EXPECT_TRUE(wait_until([&] { return reader.read_selection() == text; }))
        << reader.read_selection();
}

// Owners of our own: one that stalls or never ends is bounded by the step's and the whole
// read's time, or by the size; one that offers Latin-1 alone is read all the same.
TEST_F(WaylandFacilitiesTest, OwnersThatStallOrNeverEndAreBoundedAndLatin1IsRead) {
    struct Case {
        const char* mode;
        const char* error;
    };
    for (const Case& c : {Case{"--silent", "did not answer within 300 ms"},
                          Case{"--trickle", "did not send it within 1000 ms"}}) {
        const std::string ready = dir_.file(std::string("owner") + c.mode);
        ChildProcess owner({ZUXA_WAYLAND_SELECTION_OWNER, ready, c.mode});
        ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); })) << c.mode;
        DataControlSelection reader(300ms, 1000ms);
        try {
            reader.read_selection();
            ADD_FAILURE() << c.mode << ": the read returned";
        } catch (const SelectionError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("the application holding the selection ") + c.error)
                << c.mode;
        }
    }
    // An owner without end gives what the bound allows, at once.
    {
        const std::string ready = dir_.file("owner-bounded");
        ChildProcess owner({ZUXA_WAYLAND_SELECTION_OWNER, ready, "--trickle"});
        ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); }));
        EXPECT_EQ(DataControlSelection(300ms, 60s, 5).read_selection(), "xxxxx");
    }
    // An owner that offers X11's Latin-1 STRING alone.
    {
        const std::string ready = dir_.file("owner-latin1");
        ChildProcess owner({ZUXA_WAYLAND_SELECTION_OWNER, ready, "--latin1", "caf\xE9 cr\xE8me"});
        ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); }));
        EXPECT_EQ(DataControlSelection(300ms, 1000ms).read_selection(), "café crème");
    }
    // The well-behaved mode of the same owner, so that the two above fail for their reason.
    const std::string ready = dir_.file("owner--text");
    ChildProcess owner({ZUXA_WAYLAND_SELECTION_OWNER, ready, "--text", "fine 👌"});
    ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); }));
    EXPECT_EQ(DataControlSelection(300ms, 1000ms).read_selection(), "fine 👌");
}

}  // namespace
}  // namespace zuxa::platform
