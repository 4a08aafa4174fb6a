/*
 * Starts and drives the programs and windows the desktop tests work with. TypingTarget launches
 * its client through ChildProcess and then learns of it from files with a common prefix: .ready
 * holds the window id, .txt and .keys what it recorded. The X11 helpers open a connection of their
 * own per call.
 */
#include "platform/desktop_helpers.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process_runner.h"

extern char** environ;

namespace zuxa::test {

namespace {
// A file that does not exist yet reads as empty, which the polling callers take as not ready.
std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}
}  // namespace

bool desktop_available() {
    const char* display = std::getenv("DISPLAY");
    const char* flag = std::getenv("ZUXA_TEST_DESKTOP");
    return display && *display && flag && std::string(flag) == "1";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("could not start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    // kill with -1 would signal every process it may reach, hence the guard.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

TypingTarget::TypingTarget(const std::string& folder, const std::string& instance,
                           std::chrono::milliseconds lag)
    : prefix_(folder + "/target-" + instance),
      process_({ZUXA_TYPING_TARGET, prefix_, instance, std::to_string(lag.count())}) {
    if (!wait_until([&] { return !slurp(prefix_ + ".ready").empty(); })) {
        // process_ is already built here, so the throw still kills the child.
        throw std::runtime_error("the typing target did not come up");
    }
    window_ = std::stoul(slurp(prefix_ + ".ready"));
    focus();
}

std::string TypingTarget::text() const {
    return slurp(prefix_ + ".txt");
}
std::string TypingTarget::keys() const {
    return slurp(prefix_ + ".keys");
}

std::string TypingTarget::wait_for_text(const std::string& expected) const {
    // Compares byte counts only, so wrong text of the right length ends the wait too; the caller
    // has to compare.
    wait_until([&] { return text().size() >= expected.size(); });
    return text();
}

void TypingTarget::focus() const {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    XRaiseWindow(dpy, window_);
    XSetInputFocus(dpy, window_, RevertToParent, CurrentTime);
    XSync(dpy, False);
    // The focus moves asynchronously, and keys sent before it arrives would go elsewhere.
    wait_until([&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focused, &revert);
        return focused == window_;
    });
    XCloseDisplay(dpy);
}

int run(const std::vector<std::string>& argv) {
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    const auto result =
        platform::run_process(argv[0], rest, std::nullopt, std::chrono::seconds(20));
    return result.started ? result.exit_code : -1;
}

void warp_pointer(int x, int y, unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    // With None as the source window the pointer moves from wherever it was.
    XWarpPointer(dpy, None, window ? window : DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

}  // namespace zuxa::test
