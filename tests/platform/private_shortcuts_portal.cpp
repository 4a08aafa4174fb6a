/*
 * Runs a private D-Bus session for tests of the GlobalShortcuts portal, with the frontend and a
 * fake back end as child processes. The constructor starts bus, back end and frontend in that
 * order and gives up at the first that does not come up; it leaves the reason in `problem_`
 * instead of throwing, so a test has to look there before it goes on. Name checks and the back
 * end's controls all go through send(), which runs `dbus-send` and captures what it prints.
 */
#include "platform/private_shortcuts_portal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/wait_until.h"

namespace zuxa::test {

using namespace std::chrono_literals;

namespace {

const char* const BACKEND_NAME = "org.freedesktop.impl.portal.desktop.zuxatest";
const char* const PORTAL_NAME = "org.freedesktop.portal.Desktop";
const char* const FRONTEND = "/usr/libexec/xdg-desktop-portal";

// Takes the id by reference and resets it to -1, so a part that a test has already stopped is
// skipped by the destructor. A stale id could by then belong to another process.
void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool gone = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5s, 10ms);
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

}  // namespace

PrivateShortcutsPortal::PrivateShortcutsPortal(Parts parts) {
    const std::string root = root_.path().string();
    const std::string socket = root_.file("bus");
    address_ = "unix:path=" + socket;
    for (const char* dir : {"home", "runtime", "services", "portals", "config", "data"})
        std::filesystem::create_directories(root_.path() / dir);
    // XDG_RUNTIME_DIR is meant to be open to its owner alone.
    std::filesystem::permissions(root_.path() / "runtime", std::filesystem::perms::owner_all);
    // The servicedir is empty: whatever the machine has installed is never activated here.
    root_.write(
        "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
            socket +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <servicedir>" +
            root_.file("services") +
            "</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    // This is the children's whole environment. Nothing is inherited, so the display and bus of
    // the desktop running the tests do not leak in, and a variable a child needs has to be listed
    // here.
    const std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + root_.file("home"),
        "XDG_RUNTIME_DIR=" + root_.file("runtime"),
        "XDG_CONFIG_HOME=" + root_.file("config"),
        "XDG_DATA_HOME=" + root_.file("data"),
        "DBUS_SESSION_BUS_ADDRESS=" + address_,
        "XDG_DESKTOP_PORTAL_DIR=" + root_.file("portals"),
        "XDG_CURRENT_DESKTOP=zuxatest",
    };
    bus_ = _spawn(
        {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + root_.file("bus.conf")}, env,
        "bus.log");
    // A program that cannot be executed is noticed here as well: the child exits with 127 and the
    // socket never appears.
    if (!wait_until([&] { return std::filesystem::exists(socket); }, 10s, 10ms)) {
        problem_ = "dbus-daemon did not start: " + root_.read("bus.log");
        return;
    }
    if (parts == Parts::bus) return;
    // Parts::frontend skips this block, so there is no .portal file and the frontend finds no back
    // end to offer.
    if (parts == Parts::portal) {
        root_.write(
            "portals/zuxatest.portal",
            std::string("[portal]\nDBusName=") + BACKEND_NAME +
                "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=zuxatest\n");
        backend_ = _spawn({ZUXA_FAKE_SHORTCUTS_PORTAL, BACKEND_NAME}, env, "backend.log");
        // The frontend must not start before this name is taken, because the bus has no service
        // file to start the back end from.
        if (!wait_until([&] { return _has_owner(BACKEND_NAME); }, 10s, 20ms)) {
            problem_ = "the fake back end did not take its name: " + logs();
            return;
        }
    }
    // The verbose output goes to the log that logs() puts into failure messages.
    frontend_ = _spawn({FRONTEND, "--verbose"}, env, "frontend.log");
    if (!wait_until([&] { return _has_owner(PORTAL_NAME); }, 20s, 20ms))
        problem_ = "xdg-desktop-portal did not take its name: " + logs();
}

PrivateShortcutsPortal::~PrivateShortcutsPortal() {
    // Dependents go before the bus they are connected to.
    end(frontend_);
    end(backend_);
    end(bus_);
}

// Returns the child's id, or -1 when the fork fails, which end() skips. The program is looked up
// on this process's PATH, not on the one in `env`. Both output streams are appended to `log`.
pid_t PrivateShortcutsPortal::_spawn(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, const std::string& log) {
    // Everything the child needs is made before the fork: the test has threads.
    const int out =
        ::open(root_.file(log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // O_CLOEXEC closes these descriptors at exec, while the copies that dup2 makes as 0, 1 and 2
    // do not carry the flag and stay open.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    const pid_t pid = ::fork();
    // Another thread may have held the allocator's lock at the fork, and in the child nobody would
    // release it, so nothing here may allocate. _exit skips the exit handlers and stream buffers
    // copied from the parent.
    if (pid == 0) {
        if (out >= 0) ::dup2(out, 1), ::dup2(out, 2);
        if (null >= 0) ::dup2(null, 0);
        ::execvpe(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    if (null >= 0) ::close(null);
    return pid;
}

// Blocks until `dbus-send` has ended. The status is -1 when no pipe could be made or the program
// was killed by a signal, and 127 when it could not be executed.
PrivateShortcutsPortal::Sent PrivateShortcutsPortal::send(
    const std::vector<std::string>& args) const {
    int pipe_fds[2];
    // Without O_CLOEXEC a child started meanwhile by another thread could inherit the write end
    // and hold back the end of file that the read loop waits for.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    std::vector<std::string> argv = {"dbus-send", "--bus=" + address_, "--print-reply",
                                     "--reply-timeout=5000"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Sent sent;
    char buffer[4096];
    // The loop ends once all write ends are closed, hence the close of the parent's own just
    // before. Reading comes before waitpid because a reply larger than the pipe holds would leave
    // `dbus-send` blocked in its write and the parent waiting for it.
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) sent.out.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    sent.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return sent;
}

bool PrivateShortcutsPortal::_has_owner(const std::string& name) const {
    const Sent sent = send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    // A failed call counts as "not owned", so the constructor's waits simply ask again.
    return sent.status == 0 && sent.out.find("boolean true") != std::string::npos;
}

// `args` must already be in the typed form `dbus-send` expects, such as "string:copy". The method
// "Press" becomes "org.zuxa.test.FakeShortcuts.Press".
PrivateShortcutsPortal::Sent PrivateShortcutsPortal::_control(
    const std::string& method, const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string("--dest=") + BACKEND_NAME, "/org/zuxa/test",
                                    "org.zuxa.test.FakeShortcuts." + method};
    all.insert(all.end(), args.begin(), args.end());
    return send(all);
}

bool PrivateShortcutsPortal::set_bind_answer(unsigned response) {
    // With --print-reply, `dbus-send` waits for the answer and exits with a non-zero status on an
    // error reply, so true means that the back end handled the call.
    return _control("SetBindAnswer", {"uint32:" + std::to_string(response)}).status == 0;
}

bool PrivateShortcutsPortal::press(const std::string& id) {
    return _control("Press", {"string:" + id}).status == 0;
}

bool PrivateShortcutsPortal::release(const std::string& id) {
    return _control("Release", {"string:" + id}).status == 0;
}

bool PrivateShortcutsPortal::change_trigger(const std::string& id, const std::string& trigger) {
    return _control("ChangeTrigger", {"string:" + id, "string:" + trigger}).status == 0;
}

std::string PrivateShortcutsPortal::bound() {
    const Sent sent = _control("Bound", {});
    // dbus-send prints:    string "id|description|trigger\n..."
    const auto open = sent.out.find('"');
    // Searching from the end keeps quotes that are part of the bound text. For `string "a|b|c"`
    // the quotes are at 7 and 13, which gives the 5 characters from 8 on.
    const auto close = sent.out.rfind('"');
    // A lone quote is found by both searches at the same place, hence `<=`.
    if (sent.status != 0 || open == std::string::npos || close <= open) return {};
    return sent.out.substr(open + 1, close - open - 1);
}

unsigned PrivateShortcutsPortal::closed() {
    const Sent sent = _control("Closed", {});
    const auto at = sent.out.find("uint32 ");
    if (sent.status != 0 || at == std::string::npos) return 0;
    // Skips the 7 characters of "uint32 ", so "uint32 3" gives 3. A result of 0 can also mean that
    // the call failed.
    return static_cast<unsigned>(std::strtoul(sent.out.c_str() + at + 7, nullptr, 10));
}

void PrivateShortcutsPortal::stop_frontend() {
    end(frontend_);
}

void PrivateShortcutsPortal::stop_bus() {
    // From here on send() has no bus to reach, so the controls return false and bound() is empty.
    end(bus_);
}

std::string PrivateShortcutsPortal::logs() const {
    return "--- frontend\n" + root_.read("frontend.log") + "--- back end\n" +
           root_.read("backend.log");
}

}  // namespace zuxa::test
