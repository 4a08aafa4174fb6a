// The primary selection and the open-application snapshot on the private KDE Plasma desktop
// (scripts/test-kde-desktop), asked of KWin by the real factories.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/app_tracker.h"
#include "platform/backend_log.h"
#include "platform/desktop_helpers.h"
#include "platform/selection_reader.h"
#include "platform/wayland/data_control_selection.h"
#include "platform/wayland_target.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zuxa::platform {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::wait_until;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class KdeFacilitiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("ZUXA_TEST_KDE")) {
            GTEST_SKIP() << "needs the private KDE desktop (scripts/test-kde-desktop)";
        }
        set_backend_log([this](const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override { set_backend_log(nullptr); }

    test::TempDir dir_;
    std::vector<std::string> lines_;
};

// KWin offers data-control: the selection of a native owner and of an XWayland one is read
// through it. (wl-copy cannot own KWin's primary selection: it finds no primary-selection
// support there.)
TEST_F(KdeFacilitiesTest, ThePrimarySelectionIsReadThroughDataControl) {
    const auto reader = create_selection_reader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(lines_, std::vector<std::string>{"Selection read through the Wayland data-control "
                                               "protocol (zwlr_data_control_manager_v1)"});
    const std::string text =
        "Grüße — “selected” Привет 日本語 😀👍🏽 & <b> $HOME\n\tend";
    {
        const std::string ready = dir_.file("owner.ready");
        ChildProcess owner({ZUXA_WAYLAND_SELECTION_OWNER, ready, "--text", text});
        ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); }));
        EXPECT_TRUE(wait_until([&] { return reader->read_selection() == text; }))
            << reader->read_selection();
    }
    // Its owner gone, nothing is selected.
    EXPECT_TRUE(wait_until([&] { return reader->read_selection().empty(); }))
        << reader->read_selection();

    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "KWin started no XWayland";
    // XWayland hands a selection on only from the window with the focus.
    test::TypingTarget focus(dir_.path().string(), "zuxa-x-owner");
    const std::string x_text = "X owner: café 日本 😀";
    const std::string ready = dir_.file("x-owner.ready");
    ChildProcess x_owner({ZUXA_SELECTION_OWNER, "--ready", ready, "--log", dir_.file("x-owner.log"),
                          "--primary", x_text});
    ASSERT_TRUE(wait_until([&] { return !read_file(ready).empty(); }));
    EXPECT_TRUE(wait_until([&] { return reader->read_selection() == x_text; }))
        << reader->read_selection();
}

// KWin 5.27 keeps its window list to Plasma's own protocol and offers no wlr-foreign-toplevel:
// the snapshot says so once and falls back to the user's processes, which include the windows'.
TEST_F(KdeFacilitiesTest, WithoutTheWlrWindowListTheSnapshotIsTheUsersProcesses) {
    AppTracker tracker("linux");
    test::WaylandTarget native(ZUXA_WAYLAND_TARGET);
    std::vector<std::string> names;
    EXPECT_TRUE(wait_until([&] {
        names = tracker.get_all_open_applications();
        return contains(names, "wayland_typing_target");
    })) << testing::PrintToString(names);
    EXPECT_FALSE(contains(names, "zuxa-typing-target")) << "an application id from KWin?";
    const auto refusal = std::count_if(lines_.begin(), lines_.end(), [](const std::string& line) {
        return line.rfind("Open applications from the user's processes; refused: ", 0) == 0 &&
               line.find("zwlr_foreign_toplevel_manager_v1") != std::string::npos;
    });
    EXPECT_EQ(refusal, 1) << testing::PrintToString(lines_);
}

}  // namespace
}  // namespace zuxa::platform
