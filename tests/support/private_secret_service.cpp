/*
 * Brings up a D-Bus session bus and a keyring daemon as child processes inside one temporary
 * folder, then drives them with command-line D-Bus tools. The constructor starts them in
 * dependency order and records the first failure in problem_, so a test should look at problem()
 * before anything else. Requests go through run(), which gives the child the environment of the
 * private bus; lock() and watch() read the tools' printed replies and poll until the effect shows.
 * Freezing signals the keyring process directly, and the destructor undoes it before ending the
 * children.
 */
#include "support/private_secret_service.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "support/wait_until.h"

namespace zuxa::test {

using namespace std::chrono_literals;

namespace {

// Asks politely with SIGTERM, then kills after 3 seconds, so one process can hold up the
// destructor for about 6 seconds at worst. A process that was never created or has already ended
// is skipped, which covers a constructor that returned early.
void stop(std::unique_ptr<QProcess>& process) {
    if (!process || process->state() == QProcess::NotRunning) return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

}  // namespace

PrivateSecretService::PrivateSecretService() {
    for (const char* dir : {"home", "data", "config", "runtime", "log"}) {
        QDir(root_.path()).mkpath(QString::fromLatin1(dir));
    }
    // The XDG convention wants the runtime folder to be accessible to its owner alone.
    QFile::setPermissions(root_.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bus_address_ = QStringLiteral("unix:path=") + root_.filePath(QStringLiteral("bus"));

    bus_ = std::make_unique<QProcess>();
    bus_->setProcessEnvironment(_private_environment());
    // The daemons' chatter (prompts that cannot be shown) goes to files beside the bus.
    bus_->setStandardOutputFile(root_.filePath(QStringLiteral("bus.log")));
    // Both streams share one file, so this one appends; truncating would discard what the other
    // wrote.
    bus_->setStandardErrorFile(root_.filePath(QStringLiteral("bus.log")), QIODevice::Append);
    // With --nofork the daemon stays the direct child, so stopping bus_ ends the bus itself.
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--nopidfile"), QStringLiteral("--address=") + bus_address_});
    // A started process is not yet a listening one; the socket file at the path in bus_address_
    // tells when clients can connect.
    if (!bus_->waitForStarted(5000) ||
        !wait_until([&] { return QFile::exists(root_.filePath(QStringLiteral("bus"))); }, 10s,
                    20ms)) {
        problem_ = "dbus-daemon did not start";
        return;
    }

    keyring_ = std::make_unique<QProcess>();
    QProcessEnvironment env = _private_environment();
    // The private environment carries no bus address, so the daemon has to be given this one to
    // claim its name here.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_address_);
    keyring_->setProcessEnvironment(env);
    keyring_->setStandardOutputFile(root_.filePath(QStringLiteral("keyring.log")));
    keyring_->setStandardErrorFile(root_.filePath(QStringLiteral("keyring.log")),
                                   QIODevice::Append);
    keyring_->start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                     QStringLiteral("--components=secrets")});
    if (!keyring_->waitForStarted(5000)) {
        problem_ = "gnome-keyring-daemon did not start";
        return;
    }
    // With --unlock the daemon reads the password from standard input up to its end. Closing the
    // channel supplies that end, and no newline is written because it would count as part of the
    // password.
    keyring_->write(TEST_PASSWORD);
    keyring_->waitForBytesWritten(5000);
    keyring_->closeWriteChannel();
    if (!wait_until([&] { return _name_has_owner(QStringLiteral("org.freedesktop.secrets")); }, 10s,
                    20ms)) {
        problem_ = "gnome-keyring-daemon did not take the Secret Service name";
    }
}

// A stopped process does not act on SIGTERM until it is continued, so thaw() comes first. The bus
// goes last because the monitor and the keyring are its clients. root_ is the first member
// declared and so destroyed last, which keeps the folder until the processes have ended.
PrivateSecretService::~PrivateSecretService() {
    thaw();
    stop(monitor_);
    stop(keyring_);
    stop(bus_);
}

// Starts from the caller's environment, so PATH and the like survive, then redirects the folders.
// The session bus address is left out because the bus itself is started with this; environment()
// adds it for the clients.
QProcessEnvironment PrivateSecretService::_private_environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing on this bus may show a window (an unlock prompt) or find the user's keyrings.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("SPEECH_KEY"));
    env.remove(QStringLiteral("OPENAI_API_KEY"));
    env.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_dir());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("ZUXA_LOG_DIR"), log_dir());
    return env;
}

QProcessEnvironment PrivateSecretService::environment() const {
    QProcessEnvironment env = _private_environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_address_);
    return env;
}

// --session means the private bus here, since run() sets its address. A failed or timed-out call
// counts as no owner, so the constructor's wait simply asks again.
bool PrivateSecretService::_name_has_owner(const QString& name) const {
    const Run r =
        run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name},
            {}, {}, 5000);
    return r.status == 0 && r.out.find("boolean true") != std::string::npos;
}

bool PrivateSecretService::watch() {
    monitor_ = std::make_unique<QProcess>();
    const QString file = root_.filePath(QStringLiteral("watched.log"));
    monitor_->setStandardOutputFile(file);
    monitor_->setStandardErrorFile(root_.filePath(QStringLiteral("bus.log")), QIODevice::Append);
    monitor_->setProcessEnvironment(environment());
    monitor_->start(QStringLiteral("dbus-monitor"),
                    {QStringLiteral("--address"), bus_address_,
                     QStringLiteral("destination='org.freedesktop.secrets'")});
    if (!monitor_->waitForStarted(5000)) return false;
    // Watching once a message sent after the start shows up.
    return wait_until(
        [&] {
            // Sent anew at each poll, because a ping that went out before the monitor was attached
            // is never logged. The reply does not matter, and the pings stay in the text watched()
            // returns.
            run(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.secrets"),
                 QStringLiteral("/org/freedesktop/secrets"),
                 QStringLiteral("org.freedesktop.DBus.Peer.Ping")},
                {}, {}, 5000);
            return watched().find("member=Ping") != std::string::npos;
        },
        10s, 50ms);
}

std::string PrivateSecretService::watched() const {
    QFile file(root_.filePath(QStringLiteral("watched.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Takes three steps: resolve the "default" alias to a collection path, ask for that path to be
// locked, then poll its Locked property.
bool PrivateSecretService::lock() {
    const auto send = [this](const QStringList& args) {
        QStringList all = {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.secrets")};
        all += args;
        return run(QStringLiteral("dbus-send"), all, {}, {}, 5000);
    };
    // The collection new items go to, whatever the keyring named it.
    const Run alias = send({QStringLiteral("/org/freedesktop/secrets"),
                            QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"),
                            QStringLiteral("string:default")});
    // dbus-send prints the path as object path "/a/b". The searched text is 13 characters long
    // with its opening quote, so begin lands on the first slash and the substring ends before the
    // closing quote.
    const auto quote = alias.out.find("object path \"");
    if (alias.status != 0 || quote == std::string::npos) return false;
    const auto begin = quote + 13;
    const QString collection =
        QString::fromStdString(alias.out.substr(begin, alias.out.find('"', begin) - begin));
    if (send({QStringLiteral("/org/freedesktop/secrets"),
              QStringLiteral("org.freedesktop.Secret.Service.Lock"),
              QStringLiteral("array:objpath:") + collection})
            .status != 0) {
        return false;
    }
    // Locking may complete after the call returns; the test needs it done.
    return wait_until(
        [&] {
            const Run locked =
                send({collection, QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                      QStringLiteral("string:org.freedesktop.Secret.Collection"),
                      QStringLiteral("string:Locked")});
            return locked.status == 0 && locked.out.find("boolean true") != std::string::npos;
        },
        5s, 20ms);
}

void PrivateSecretService::freeze() {
    // The check for a positive id matters: kill() with 0 would signal the test's own process
    // group. SIGSTOP leaves the daemon's bus connection open, which is why its name stays owned.
    if (keyring_ && keyring_->processId() > 0 && !frozen_) {
        ::kill(static_cast<pid_t>(keyring_->processId()), SIGSTOP);
        frozen_ = true;
    }
}

// Does nothing unless freeze() came before, so the destructor can call it in any state.
void PrivateSecretService::thaw() {
    if (keyring_ && keyring_->processId() > 0 && frozen_) {
        ::kill(static_cast<pid_t>(keyring_->processId()), SIGCONT);
        frozen_ = false;
    }
}

// Blocks until the program ends or the timeout passes. The status stays -1 when the program cannot
// start, runs too long or crashes; after a timeout, the output gathered so far is still returned.
PrivateSecretService::Run PrivateSecretService::run(const QString& program, const QStringList& args,
                                                    const std::string& input,
                                                    const QProcessEnvironment& extra,
                                                    int timeout_ms) const {
    QProcess process;
    QProcessEnvironment env = environment();
    // Applied over the service's own variables, so a test can replace even the bus address or the
    // home folder.
    for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
    // An explicitly empty value removes the variable.
    for (const QString& name : extra.keys()) {
        if (extra.value(name).isEmpty()) env.remove(name);
    }
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run r;
    if (!process.waitForStarted(10000)) return r;
    if (!input.empty()) {
        process.write(input.data(), static_cast<qint64>(input.size()));
        process.waitForBytesWritten(5000);
    }
    // Done with empty input too, so that a program reading standard input sees its end instead of
    // waiting for the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(3000);
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }
    // An exit code means something only after a normal exit; a program ended by a signal reports
    // -1.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput().toStdString();
    r.err = process.readAllStandardError().toStdString();
    return r;
}

}  // namespace zuxa::test
