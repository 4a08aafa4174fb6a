// The event-driven window mirror against a fresh walk of the whole tree (and the xdotool and
// wmctrl commands) after every kind of change, with real windows under a window manager.
#include "platform/x11/x11_window_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_tracker.h"
#include "platform/desktop_helpers.h"
#include "platform/x11/x11_window_names.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zuxa::platform {
namespace {

using test::ChildProcess;
using test::TempDir;

struct Names {
    std::vector<std::string> processes;
    std::vector<std::string> classes;
    bool operator==(const Names&) const = default;
};

Names canonical(const std::optional<WindowNames>& names) {
    Names result;
    if (!names) return result;
    result.processes = names->process_names;
    result.classes = names->class_instances;
    std::sort(result.processes.begin(), result.processes.end());
    std::sort(result.classes.begin(), result.classes.end());
    return result;
}

std::string describe(const Names& names) {
    std::string text = "processes:";
    for (const auto& n : names.processes) text += " " + n;
    text += "; classes:";
    for (const auto& n : names.classes) text += " " + n;
    return text;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Windows of the test's own, made through Xlib as an ordinary client would.
class Client {
  public:
    Client() : display_(XOpenDisplay(nullptr)) {}
    ~Client() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    Window create(Window parent = 0, bool override_redirect = false) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = override_redirect;
        const Window w = XCreateWindow(display_, parent ? parent : DefaultRootWindow(display_), 10,
                                       10, 80, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &attributes);
        sync();
        return w;
    }
    void set_pid(Window w, pid_t pid) {
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        sync();
    }
    void set_class(Window w, const std::string& instance, const std::string& class_name) {
        XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(class_name.c_str())};
        XSetClassHint(display_, w, &hint);
        sync();
    }
    void delete_class(Window w) {
        XDeleteProperty(display_, w, XA_WM_CLASS);
        sync();
    }
    void map(Window w) {
        XMapWindow(display_, w);
        sync();
    }
    void unmap(Window w) {
        XUnmapWindow(display_, w);
        sync();
    }
    void destroy(Window w) {
        XDestroyWindow(display_, w);
        sync();
    }
    void reparent(Window w, Window parent) {
        XReparentWindow(display_, w, parent, 0, 0);
        sync();
    }

  private:
    void sync() { XSync(display_, False); }
    Display* display_;
};

// A process under a name of the test's choosing: a symlink to sleep.
class NamedProcess {
  public:
    NamedProcess(const TempDir& dir, const std::string& name)
        : path_(dir.file(name)), process_(start(path_)) {}
    pid_t pid() const { return process_->pid(); }
    void end() { process_.reset(); }

  private:
    static std::unique_ptr<ChildProcess> start(const std::string& path) {
        if (::symlink("/bin/sleep", path.c_str()) != 0) return nullptr;
        return std::make_unique<ChildProcess>(std::vector<std::string>{path, "60"});
    }
    std::string path_;
    std::unique_ptr<ChildProcess> process_;
};

class X11WindowCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::desktop_available()) GTEST_SKIP() << "needs scripts/test-desktop";
        ASSERT_TRUE(client_.ok());
        ASSERT_TRUE(cache_.window_names().has_value());
        ASSERT_EQ(cache_.full_walks(), 1u);
    }

    // Waits until a fresh walk shows `condition` and holds still (the window manager reacts in
    // its own time), then expects the mirror to say the same; returns what the walk saw.
    Names expect_same_as_walk(const std::function<bool(const Names&)>& condition) {
        Names walked;
        const bool settled = test::wait_until([&] {
            const Names before = canonical(x11_window_names_full_walk());
            if (!condition(before)) return false;
            const Names mirrored = canonical(cache_.window_names());
            walked = canonical(x11_window_names_full_walk());
            if (walked != before) return false;  // still moving: look again
            EXPECT_EQ(mirrored, walked)
                << "mirror " << describe(mirrored) << "\nwalk   " << describe(walked);
            return true;
        });
        EXPECT_TRUE(settled) << "the desktop never showed the expected state: " << describe(walked);
        // Every answer came from following the notifications, not from walking afresh.
        EXPECT_EQ(cache_.full_walks(), 1u);
        return walked;
    }

    TempDir dir_;
    Client client_;
    X11WindowCache cache_;
};

TEST_F(X11WindowCacheTest, FollowsManagedWindowsThroughTheirLife) {
    NamedProcess first(dir_, "zuxaprobe-first");
    NamedProcess later(dir_, "zuxaprobe-later");

    // Created, not mapped: neither viewable nor listed.
    const Window w = client_.create();
    client_.set_pid(w, first.pid());
    client_.set_class(w, "probe.one", "Probe");
    expect_same_as_walk([](const Names& n) { return !has(n.processes, "zuxaprobe-first"); });

    // Mapped: the window manager frames it, maps it and lists it.
    client_.map(w);
    expect_same_as_walk([](const Names& n) {
        return has(n.processes, "zuxaprobe-first") && has(n.classes, "probe");
    });

    // A window that gets its process id only after it is up.
    const Window late = client_.create();
    client_.set_class(late, "latecomer", "Latecomer");
    client_.map(late);
    expect_same_as_walk([](const Names& n) { return has(n.classes, "latecomer"); });
    client_.set_pid(late, later.pid());
    expect_same_as_walk([](const Names& n) { return has(n.processes, "zuxaprobe-later"); });

    // WM_CLASS changed, removed (wmctrl's "N/A") and set again without a dot.
    client_.set_class(w, "other.two", "Other");
    expect_same_as_walk(
        [](const Names& n) { return has(n.classes, "other") && !has(n.classes, "probe"); });
    client_.delete_class(w);
    expect_same_as_walk([](const Names& n) { return !has(n.classes, "other"); });
    client_.set_class(w, "renamed", "Renamed");
    expect_same_as_walk([](const Names& n) { return has(n.classes, "renamed"); });

    // The window's process changes its name without a new pid (an exec).
    ASSERT_EQ(::symlink("/bin/sleep", dir_.file("zuxa-renamed").c_str()), 0);
    ChildProcess renaming({"/bin/sh", "-c",
                           "while [ ! -e '" + dir_.file("go") + "' ]; do sleep 0.01; done; exec '" +
                               dir_.file("zuxa-renamed") + "' 60"});
    client_.set_pid(w, renaming.pid());
    expect_same_as_walk([](const Names& n) { return !has(n.processes, "zuxaprobe-first"); });
    dir_.write("go", "");
    expect_same_as_walk([](const Names& n) { return has(n.processes, "zuxa-renamed"); });

    // The process behind a window ends while the window stays.
    later.end();
    expect_same_as_walk([](const Names& n) { return !has(n.processes, "zuxaprobe-later"); });

    // Unmapped: unlisted and no longer viewable.
    client_.unmap(w);
    expect_same_as_walk([](const Names& n) {
        return !has(n.processes, "zuxa-renamed") && !has(n.classes, "renamed");
    });

    // Mapped again, then destroyed while mapped.
    client_.map(w);
    expect_same_as_walk([](const Names& n) { return has(n.classes, "renamed"); });
    client_.destroy(w);
    client_.destroy(late);
    const Names end = expect_same_as_walk(
        [](const Names& n) { return !has(n.classes, "renamed") && !has(n.classes, "latecomer"); });

    // And the command path, given the same desktop, names the same applications.
    std::set<std::string> expected;
    for (const auto& name : end.processes) expected.insert(name);
    for (const auto& name : end.classes) {
        if (!name.empty()) expected.insert(name);
    }
    AppTracker tracker("linux", AppTracker::LinuxSource::commands);
    const auto commands = tracker._get_linux_apps_via_commands();
    EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.end()), commands);
}

TEST_F(X11WindowCacheTest, FollowsSubwindowsThatMoveAndHide) {
    NamedProcess inner(dir_, "zuxaprobe-inner");
    // Override-redirect windows: no window manager in between, every step is the test's own.
    const Window left = client_.create(0, true);
    const Window right = client_.create(0, true);
    const Window hidden = client_.create(0, true);
    client_.map(left);
    client_.map(right);
    const Window child = client_.create(left);
    client_.set_pid(child, inner.pid());
    expect_same_as_walk([](const Names& n) { return !has(n.processes, "zuxaprobe-inner"); });

    client_.map(child);
    expect_same_as_walk([](const Names& n) { return has(n.processes, "zuxaprobe-inner"); });

    // A mapped subwindow stays viewable when it moves under another viewable window, and is no
    // longer viewable under an unmapped one.
    client_.reparent(child, right);
    client_.map(child);
    expect_same_as_walk([](const Names& n) { return has(n.processes, "zuxaprobe-inner"); });
    client_.reparent(child, hidden);
    client_.map(child);
    expect_same_as_walk([](const Names& n) { return !has(n.processes, "zuxaprobe-inner"); });

    // Its parent mapped: the whole subtree becomes viewable; unmapped: hidden again.
    client_.map(hidden);
    expect_same_as_walk([](const Names& n) { return has(n.processes, "zuxaprobe-inner"); });
    client_.unmap(hidden);
    expect_same_as_walk([](const Names& n) { return !has(n.processes, "zuxaprobe-inner"); });

    // A subwindow made inside a window the mirror learnt of only through notifications.
    const Window nest = client_.create(right);
    client_.map(nest);
    const Window deep = client_.create(nest);
    client_.set_pid(deep, inner.pid());
    client_.map(deep);
    expect_same_as_walk([](const Names& n) { return has(n.processes, "zuxaprobe-inner"); });

    // Destroying a parent takes its subwindows with it.
    client_.destroy(right);
    expect_same_as_walk([](const Names& n) { return !has(n.processes, "zuxaprobe-inner"); });
    client_.destroy(left);
    client_.destroy(hidden);
}

TEST_F(X11WindowCacheTest, SnapshotsFromSeveralThreadsWhileWindowsChange) {
    NamedProcess owner(dir_, "zuxaprobe-busy");
    const Window w = client_.create(0, true);
    client_.set_pid(w, owner.pid());
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 30; ++i) {
                if (cache_.window_names()) ++answered;
            }
        });
    }
    for (int i = 0; i < 30; ++i) {
        client_.map(w);
        client_.unmap(w);
    }
    client_.map(w);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, 90);
    expect_same_as_walk([](const Names& n) { return has(n.processes, "zuxaprobe-busy"); });
    client_.destroy(w);
}

TEST_F(X11WindowCacheTest, AnotherDisplayMeansAnotherConnection) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old;
    ::setenv("DISPLAY", ":4242", 1);
    EXPECT_FALSE(cache_.window_names().has_value());
    ::setenv("DISPLAY", saved.c_str(), 1);
    const auto names = cache_.window_names();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(canonical(names), canonical(x11_window_names_full_walk()));
    EXPECT_EQ(cache_.full_walks(), 2u);
}

}  // namespace
}  // namespace zuxa::platform
