/*
 * Runs an xterm whose shell copies the raw bytes it receives into a file, so that a test can see
 * what the keyboard delivers to a terminal. Once the terminal is raw, the shell writes its window
 * id to a second file; the constructor waits for it, reads the id and takes the focus. Each later
 * read opens the output file afresh.
 */
#include "platform/xterm_target.h"

#include <X11/Xlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zuxa::test {
namespace {

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Raw mode passes every byte through (no line editing, no signals, no echo); WINDOWID is the
// window xterm gives the keyboard focus to.
const char* const READER =
    "stty raw -echo || exit 1; : > \"$2\"; echo \"$WINDOWID\" > \"$1.tmp\"; "
    "mv \"$1.tmp\" \"$1\"; exec cat >> \"$2\"";

}  // namespace

XtermTarget::XtermTarget(const std::string& folder, const std::string& name)
    : out_(folder + "/" + name + ".out"),
      ready_(folder + "/" + name + ".ready"),
      process_({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-name", name, "-geometry",
                "80x10+300+300", "-e", "sh", "-c", READER, "sh", ready_, out_}) {
    if (!wait_until([&] { return !slurp(ready_).empty(); })) {
        throw std::runtime_error("the xterm did not come up");
    }
    // The shell renames a finished file into place, so a non-empty one holds the whole id.
    window_ = std::stoul(slurp(ready_));
    focus();
}

std::string XtermTarget::text() const {
    return slurp(out_);
}

std::string XtermTarget::wait_for_text(const std::string& expected,
                                       std::chrono::milliseconds limit) const {
    // Compares byte counts only and ignores a timeout, so callers must compare the returned text
    // themselves.
    wait_until([&] { return text().size() >= expected.size(); }, limit);
    return text();
}

void XtermTarget::focus() const {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    // Focusing a window that is not viewable is an X error, which by default ends the process.
    wait_until([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(dpy, window_, &attributes) &&
               attributes.map_state == IsViewable;
    });
    XSetInputFocus(dpy, window_, RevertToParent, CurrentTime);
    XSync(dpy, False);
    wait_until([&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focused, &revert);
        return focused == window_;
    });
    XCloseDisplay(dpy);
}

}  // namespace zuxa::test
