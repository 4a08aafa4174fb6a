// The primary selection and the open-application snapshot on the private KDE Plasma desktop
// (scripts/test-kde-desktop), asked of KWin by the real factories.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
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

// KWin keeps its window list to Plasma's own protocol: a native window and an XWayland one by
// the names their applications give them, listed while they are open.
TEST_F(KdeFacilitiesTest, TheSnapshotListsNativeAndXWaylandWindowsThroughPlasmasList) {
    AppTracker tracker("linux");
    auto native = std::make_unique<test::WaylandTarget>(ZUXA_WAYLAND_TARGET);
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "KWin started no XWayland";
    auto xwayland = std::make_unique<test::TypingTarget>(dir_.path().string(), "zuxa-x-target");
    std::vector<std::string> names;
    const auto listed = [&](const std::string& name, bool wanted) {
        return wait_until([&] {
            names = tracker.get_all_open_applications();
            return contains(names, name) == wanted;
        });
    };
    // KWin names an XWayland window by its WM_CLASS class in lower case.
    EXPECT_TRUE(listed("zuxa-typing-target", true)) << testing::PrintToString(names);
    EXPECT_TRUE(listed("typingtarget", true)) << testing::PrintToString(names);
    // The window list, not the processes: this test's own process has no window.
    EXPECT_FALSE(contains(names, "platform_kde_test"));
    const std::string path =
        "Open applications through Plasma's window list (org_kde_plasma_window_management)";
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), path), 1) << testing::PrintToString(lines_);

    xwayland.reset();
    EXPECT_TRUE(listed("typingtarget", false)) << "a closed window stays listed";
    native.reset();
    EXPECT_TRUE(listed("zuxa-typing-target", false)) << "a closed window stays listed";
}

}  // namespace
}  // namespace zuxa::platform
