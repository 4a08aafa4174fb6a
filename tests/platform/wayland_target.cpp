/*
 * Runs a client program as a child process and watches it through the files it writes. The
 * constructor hands the child an output prefix inside a temporary directory and returns once the
 * event file reports focus. Each query then reads the file afresh, so a result is a snapshot that
 * later input can outdate.
 */
#include "platform/wayland_target.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/wait_until.h"

extern char** environ;

namespace zuxa::test {

namespace {

// A file that does not exist yet reads as an empty string, so callers can poll before the child
// has written anything.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

WaylandTarget::WaylandTarget(const std::string& program) : out_(dir_.file("target")) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), out_.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    // Compares whole lines, so "unfocus" does not count as "focus".
    const auto focused = [this] {
        const auto all = events();
        return std::find(all.begin(), all.end(), "focus") != all.end();
    };
    if (!wait_until(focused)) {
        throw std::runtime_error("the Wayland target window never got the keyboard focus");
    }
}

WaylandTarget::~WaylandTarget() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string WaylandTarget::text() const {
    return read_all(out_ + ".txt");
}

std::string WaylandTarget::wait_for_text(const std::string& expected) const {
    // Waits on length, not equality, so wrong text of the right length comes back at once for the
    // caller to compare.
    wait_until([&] { return text().size() >= expected.size(); });
    return text();
}

std::vector<std::string> WaylandTarget::events() const {
    std::vector<std::string> lines;
    std::istringstream in(read_all(out_ + ".events"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> WaylandTarget::events_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : events()) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

}  // namespace zuxa::test
