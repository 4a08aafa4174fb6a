/*
 * Builds a D-Bus session in a temporary directory and runs a RemoteDesktop portal on it as child
 * processes. _start() goes from the bus to the watching connection, then to the fake and the
 * frontend, and waits for each piece that a later one depends on. The connection `watch_` serves
 * both to ask who owns a name and to pass the dialog's answer to the fake. A failed start and the
 * destructor share _stop(), which can run from a half-built state because unset ids are -1 and an
 * unset connection is null.
 */
#include "platform/private_portal.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/wait_until.h"

extern char** environ;

namespace zuxa::test {

namespace {

const char* const FRONTEND = "/usr/libexec/xdg-desktop-portal";

// Returns the child's id, or -1 when it could not be spawned, which end() ignores. There is no
// PATH search, so the first argument has to be a path.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited variable that `env` also names is dropped, so the child sees one value for
        // it: the desktop's own XDG_RUNTIME_DIR goes and the private one is added below.
        if (!env.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings of `entries`, so they are taken once the list has
    // stopped growing; a later push_back could move the strings.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

void end(pid_t pid) {
    // kill() takes -1 as every process the user may signal and 0 as the caller's own process
    // group, so an id that was never set must not get past here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // With WNOHANG, waitpid gives 0 while the child runs and its id once it has ended, which also
    // reaps it. After five seconds SIGKILL follows, which a process cannot ignore, so the last
    // wait may block.
    if (!wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
                    std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace

PrivatePortal::PrivatePortal(const std::vector<std::string>& fake_options, bool version2) {
    try {
        _start(fake_options, version2);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the processes
        // already started would outlive the test.
        _stop();
        throw;
    }
}

PrivatePortal::~PrivatePortal() {
    _stop();
}

platform::PortalTypingOptions PrivatePortal::options() const {
    platform::PortalTypingOptions options;
    options.bus_address = address_;
    options.token_file = token_file();
    options.dialog_limit = std::chrono::seconds(30);
    return options;
}

std::filesystem::path PrivatePortal::token_file() const {
    return dir_.path() / "state" / "zuxa" / "remote-desktop-token";
}

std::vector<std::string> PrivatePortal::record() const {
    // Read afresh at each call. While the fake has written nothing and the file is missing, the
    // result is an empty list.
    std::ifstream in(_record_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> PrivatePortal::keys() const {
    std::vector<std::string> out;
    for (const auto& line : record())
        if (line.rfind("key ", 0) == 0 || line.rfind("axis ", 0) == 0) out.push_back(line);
    return out;
}

void PrivatePortal::answer_dialog() {
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.impl.portal.desktop.zuxatest",
                                                     "/org/freedesktop/portal/desktop",
                                                     "org.zuxatest.Dialog", "Answer");
    // Waits up to 5000 ms. No error object is passed, so a time-out and an error reply both arrive
    // as null.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(watch_, call, 5000, nullptr);
    dbus_message_unref(call);
    if (!reply) throw std::runtime_error("the fake back end did not take the answer");
    dbus_message_unref(reply);
}

bool PrivatePortal::_owned(const char* name) {
    // Needs `watch_` to be registered on the bus. A query that fails counts as "no owner yet" and
    // is asked again until the wait runs out.
    return wait_until([&] { return dbus_bus_name_has_owner(watch_, name, nullptr); });
}

void PrivatePortal::_start(const std::vector<std::string>& fake_options, bool version2) {
    const auto root = dir_.path();
    // `services` stays empty: the bus has no service files from which it could start anything on
    // demand.
    std::filesystem::create_directories(root / "services");
    std::filesystem::create_directories(root / "portals");
    std::filesystem::create_directories(root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    address_ = "unix:path=" + (root / "bus").string();
    dir_.write("bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>" +
                   address_ + "</listen><auth>EXTERNAL</auth><servicedir>" +
                   (root / "services").string() +
                   "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                   "<allow user=\"*\"/></policy></busconfig>\n");
    // With this option neither the .portal file nor the fake is there, so the frontend comes up
    // with nothing behind RemoteDesktop.
    const bool without = std::find(fake_options.begin(), fake_options.end(),
                                   WITHOUT_REMOTE_DESKTOP) != fake_options.end();
    if (!without)
        dir_.write("portals/zuxatest.portal",
                   "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.zuxatest\n"
                   "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=zuxatest\n");
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"XDG_DESKTOP_PORTAL_DIR", (root / "portals").string()},
            {"XDG_CURRENT_DESKTOP", "zuxatest"},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()}};
    bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                      "--config-file=" + dir_.file("bus.conf")},
                     env_);
    // A daemon that could not be spawned shows up here too, as a socket that never appears.
    if (!wait_until([&] { return std::filesystem::exists(root / "bus"); })) {
        throw std::runtime_error("the private bus did not start");
    }
    // The socket is there a moment before the bus listens on it.
    const bool reached = wait_until([&] {
        // A connection left by the previous try is closed before it is released, as libdbus
        // requires for private connections.
        if (watch_) {
            dbus_connection_close(watch_);
            dbus_connection_unref(watch_);
        }
        watch_ = dbus_connection_open_private(address_.c_str(), nullptr);
        return watch_ && dbus_bus_register(watch_, nullptr);
    });
    if (!reached) throw std::runtime_error("cannot reach the private bus");
    fake_args_ = {ZUXA_FAKE_PORTAL, version2 ? "frontend" : "backend", _record_file()};
    fake_args_.insert(fake_args_.end(), fake_options.begin(), fake_options.end());
    version2_ = version2;
    if (!without) fake_pid_ = spawn(fake_args_, env_);
    if (!version2) {
        // The back end has to own its name before the frontend starts, since the bus cannot
        // activate it when the frontend looks for it.
        if (!without && !_owned("org.freedesktop.impl.portal.desktop.zuxatest")) {
            throw std::runtime_error("the fake back end did not start");
        }
        frontend_pid_ = spawn({FRONTEND, "--replace"}, env_);
    }
    // Either process ends up under this name: the fake itself with `version2`, else the installed
    // frontend.
    if (!_owned("org.freedesktop.portal.Desktop")) {
        throw std::runtime_error("the portal did not come up");
    }
}

void PrivatePortal::restart() {
    // With `version2` the fake is the portal, so it is the one to replace. The old process has
    // been reaped by the time the new one is spawned with the same arguments and environment.
    if (version2_) {
        end(fake_pid_);
        fake_pid_ = spawn(fake_args_, env_);
    } else {
        end(frontend_pid_);
        frontend_pid_ = spawn({FRONTEND, "--replace"}, env_);
    }
    if (!_owned("org.freedesktop.portal.Desktop")) {
        throw std::runtime_error("the portal did not come back");
    }
}

// The bus goes last, so that the portal processes still have it while they shut down.
void PrivatePortal::_stop() {
    end(frontend_pid_);
    end(fake_pid_);
    if (watch_) {
        dbus_connection_close(watch_);
        dbus_connection_unref(watch_);
        watch_ = nullptr;
    }
    end(bus_pid_);
}

}  // namespace zuxa::test
