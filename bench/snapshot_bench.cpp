// Figures for the open-application snapshot; prints them and never fails.
// Run: scripts/test-desktop build/bench/snapshot_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "platform/app_tracker.h"
#include "platform/desktop_helpers.h"
#include "platform/process_runner.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_window_cache.h"
#include "platform/x11/x11_window_names.h"
#include "support/temp_dir.h"

using namespace zuxa;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A source that gives no names counts as zero, so the caller's wait goes on polling instead of
// failing. The match is exact and case-sensitive: "XTerm" would not count.
size_t managed_xterms() {
    auto names = platform::x11_window_name_source().window_names();
    if (!names) return 0;
    return static_cast<size_t>(
        std::count(names->class_instances.begin(), names->class_instances.end(), "xterm"));
}

// Counts the newlines in xdotool's output, one window id to a line; a run that prints nothing
// counts as 0.
size_t viewable_window_count() {
    auto r = platform::run_process("xdotool", {"search", "--onlyvisible", "--class", ""},
                                   std::nullopt, std::chrono::seconds(5));
    return static_cast<size_t>(std::count(r.stdout_text.begin(), r.stdout_text.end(), '\n'));
}

// Takes a copy, so the caller's samples stay in run order. The list must not be empty. With an
// even number it returns the upper of the two middle values: for 50 samples, index 25 of the
// sorted list.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A window of our own that is mapped and unmapped between snapshots: the cache's cost when
// something changed since the last one (the window manager frames and lists it meanwhile).
class TogglingWindow {
  public:
    TogglingWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
        // Xlib reads format 32 property data as an array of longs, even where a long has 64 bits,
        // so the pid is widened before its address is passed.
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XFlush(display_);
    }
    ~TogglingWindow() {
        // Closing the connection also makes the server destroy the window.
        if (display_) XCloseDisplay(display_);
    }
    void toggle() {
        if (!display_) return;
        // The first call maps the window. An even number of calls leaves it unmapped again, so the
        // 100 toggles of one row hand the next row the same starting state.
        mapped_ = !mapped_;
        if (mapped_) {
            XMapWindow(display_, window_);
        } else {
            XUnmapWindow(display_, window_);
        }
        // Waits until the server has processed the request, so the timing that follows does not
        // start with the change still in Xlib's buffer. The window manager may still be reacting
        // to it.
        XSync(display_, False);
    }

  private:
    Display* display_;
    Window window_ = 0;
    bool mapped_ = false;
};

void snapshot_figures() {
    std::printf("Open-application snapshot (Linux), xterm windows under openbox\n");
    std::printf("%8s %10s %12s %12s %12s %12s %8s\n", "windows", "viewable", "commands ms",
                "walk ms", "cached ms", "changed ms", "agree");
    platform::AppTracker tracker("linux");
    // Separate from whatever the tracker uses: only the "changed" loop calls it, so each of its
    // calls follows a toggle.
    platform::X11WindowCache cache;
    TogglingWindow toggling;
    // Lives across the rows, so the counts are totals: 5 terminals are started for the first row,
    // 15 more for the second and 30 more for the third.
    std::vector<std::unique_ptr<test::ChildProcess>> xterms;
    for (size_t count : {5u, 20u, 50u}) {
        while (xterms.size() < count) {
            xterms.push_back(std::make_unique<test::ChildProcess>(
                std::vector<std::string>{"xterm", "-geometry", "30x3", "-e", "sleep", "3600"}));
        }
        test::wait_until([&] { return managed_xterms() >= count; }, std::chrono::seconds(60));
        // Let the terminals finish mapping their own subwindows.
        size_t previous = 0, now = viewable_window_count();
        // Ends when two counts in a row agree. As `previous` starts at 0, any other first count is
        // checked at least once more.
        while (now != previous) {
            previous = now;
            // The condition is never true, so this is simply a pause of 300 ms.
            test::wait_until([] { return false; }, std::chrono::milliseconds(300));
            now = viewable_window_count();
        }

        // With a single run, the median is that run's time.
        const int command_runs = count <= 5 ? 3 : 1;
        std::vector<std::string> by_commands;
        std::vector<double> command_ms;
        for (int i = 0; i < command_runs; ++i) {
            const auto start = Clock::now();
            by_commands = tracker._get_linux_apps_via_commands();
            command_ms.push_back(ms_since(start));
        }
        std::vector<double> walk_ms, cached_ms, changed_ms;
        bool walk_agrees = true;
        for (int i = 0; i < 50; ++i) {
            const auto start = Clock::now();
            const auto walked = platform::x11_window_names_full_walk();
            walk_ms.push_back(ms_since(start));
            // Checks only that each walk returned a value; the names it found are not compared.
            walk_agrees = walk_agrees && walked.has_value();
        }
        std::vector<std::string> native;
        for (int i = 0; i < 200; ++i) {
            const auto start = Clock::now();
            // No native result becomes an empty list, which then shows up as a disagreement unless
            // the commands found nothing either.
            native = tracker._get_linux_apps_native().value_or(std::vector<std::string>{});
            cached_ms.push_back(ms_since(start));
        }
        // Compares the last result of each method, order included: the same names in another order
        // count as a disagreement.
        const bool agree = native == by_commands;
        for (int i = 0; i < 100; ++i) {
            // Outside the timed span, so the figure covers the cache's work and not the round trip
            // to the server.
            toggling.toggle();
            const auto start = Clock::now();
            cache.window_names();
            changed_ms.push_back(ms_since(start));
        }
        std::printf("%8zu %10zu %12.1f %12.3f %12.3f %12.3f %8s\n", count, now, median(command_ms),
                    median(walk_ms), median(cached_ms), median(changed_ms),
                    agree && walk_agrees ? "yes" : "NO");
        // The commands are run once more for the third list. If it matches the native one, the
        // desktop probably changed between the two measurements; if it matches the first, the
        // methods really differ.
        if (!agree) {
            auto join = [](const std::vector<std::string>& names) {
                std::string text;
                for (const auto& name : names) text += name + " ";
                return text;
            };
            std::printf("  commands: %s\n  native:   %s\n  now:      %s\n",
                        join(by_commands).c_str(), join(native).c_str(),
                        join(tracker._get_linux_apps_via_commands()).c_str());
        }
    }
}

}  // namespace

int main() {
    if (!test::desktop_available()) {
        std::printf("snapshot_bench: run it under scripts/test-desktop\n");
        return 0;
    }
    // Catching here unwinds `snapshot_figures`, so its terminals and window are destroyed in
    // order; rows already printed stay, and the exit code is still 0.
    try {
        snapshot_figures();
    } catch (const std::exception& e) {
        std::printf("snapshot_bench stopped: %s\n", e.what());
    }
    return 0;
}
