/*
 * Runs a PulseAudio server of the test's own, with its socket, configuration and microphone pipe
 * under one directory, and feeds that pipe with silence. Starting writes the configuration, spawns
 * the server with a filtered environment and waits for its socket to appear; the microphone comes
 * either from that configuration or later through pactl. Stopping ends the process and reaps it.
 * The feeder runs on its own thread and copes with the pipe's reader coming and going.
 */
#include "support/private_audio_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <vector>

extern char** environ;

namespace zuxa::test {

using namespace std::chrono_literals;

PrivateAudioServer::PrivateAudioServer(const QString& dir) : dir_(dir) {
    QDir().mkpath(runtime());
    ::chmod(runtime().toLocal8Bit().constData(), 0700);
}

PrivateAudioServer::~PrivateAudioServer() {
    stop();
}

QString PrivateAudioServer::runtime() const {
    return QDir(dir_).filePath(QStringLiteral("runtime"));
}

QString PrivateAudioServer::socket() const {
    return QDir(runtime()).filePath(QStringLiteral("pulse.sock"));
}

QString PrivateAudioServer::pipe() const {
    return QDir(dir_).filePath(QStringLiteral("mic.pipe"));
}

bool PrivateAudioServer::start(bool with_microphone) {
    // Ends a server started earlier, so that pid_ never loses track of a running one.
    stop();
    const std::string program =
        QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).toStdString();
    if (program.empty()) return false;
    const QString config_path = QDir(dir_).filePath(QStringLiteral("pulse.pa"));
    {
        // The inner block closes the file, and so flushes it, before the server is spawned to read
        // it.
        QFile config(config_path);
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        QString text = QStringLiteral("load-module module-native-protocol-unix socket=") +
                       socket() +
                       QStringLiteral(
                           " auth-anonymous=1\n"
                           "load-module module-null-sink sink_name=speaker\n"
                           "set-default-sink speaker\n");
        if (with_microphone) {
            text += QStringLiteral("load-module module-pipe-source source_name=mic file=") +
                    pipe() +
                    QStringLiteral(
                        " format=s16le rate=16000 channels=1\n"
                        "set-default-source mic\n");
        }
        config.write(text.toLocal8Bit());
    }
    // The socket's appearance is the sign that the server is up; one left by an earlier run would
    // end the wait below at once.
    QFile::remove(socket());
    const std::string config = config_path.toStdString();
    // Without a daemon fork, pid_ is the server itself, which stop() can signal and wait for. -n
    // skips the default script, so only the modules in this configuration are loaded, and the
    // server does not quit when idle.
    std::vector<std::string> args = {program,
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--use-pid-file=no",
                                     "--system=false",
                                     "-F",
                                     config};
    std::vector<char*> argv;
    // These pointers go into the strings of `args`, which must not change before the spawn; the
    // list ends with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // Its own runtime folder, and no way to the desktop's server or session bus: the
        // server there holds the bus name a second server would need.
        bool keep = true;
        // Each name is matched with its equals sign and from the start of the entry, so
        // "DISPLAY=:0" is dropped but "WAYLAND_DISPLAY=wayland-0" stays.
        for (const char* name :
             {"XDG_RUNTIME_DIR=", "PULSE_SERVER=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="})
            keep = keep && entry.rfind(name, 0) != 0;
        if (keep) env_strings.push_back(entry);
    }
    env_strings.push_back("XDG_RUNTIME_DIR=" + runtime().toStdString());
    std::vector<char*> envp;
    // Taken only once env_strings is complete, as a later push_back could move the strings.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. pid_ is reset because its value is not
    // specified after a failure, and stop() would act on it.
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    // Waits up to 200 × 25 ms = 5 s. On a timeout pid_ stays set, so the next stop() still ends
    // the process.
    for (int i = 0; i < 200 && !QFile::exists(socket()); ++i) std::this_thread::sleep_for(25ms);
    return QFile::exists(socket());
}

bool PrivateAudioServer::add_microphone() {
    const auto pactl = [this](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), address()} + args);
        // A pactl that cannot be started, or runs longer than 10 s, counts as a failure too.
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    // The same source as start() can configure, added to a running server. The default is set only
    // if the module loaded, since it refers to the source by name.
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                  QStringLiteral("source_name=mic"), QStringLiteral("file=") + pipe(),
                  QStringLiteral("format=s16le"), QStringLiteral("rate=16000"),
                  QStringLiteral("channels=1")}) &&
           pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
}

void PrivateAudioServer::stop() {
    // Makes a repeated stop harmless, and matters for kill: a pid of 0 or -1 would signal a whole
    // group of processes instead of one.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

PipeFeeder::PipeFeeder(std::string pipe) : pipe_(std::move(pipe)) {
    // The reader goes away with its server: a failed write, not the end of the test.
    ::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] {
        // 16000 samples a second × 0.1 s × 2 bytes = 3200 bytes.
        const std::vector<char> silence(3200, 0);  // 100 ms of 16 kHz s16le mono
        int fd = -1;
        while (running_) {
            // Without O_NONBLOCK, open would wait for a reader and the destructor's join could
            // hang. With it, open fails while nobody reads, and the next round tries again.
            if (fd < 0) fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
            // Only a vanished reader closes the pipe, to be reopened in a later round. When the
            // pipe is full the write fails differently, and that chunk is simply dropped.
            if (fd >= 0 && ::write(fd, silence.data(), silence.size()) < 0 && errno == EPIPE) {
                ::close(fd);
                fd = -1;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (fd >= 0) ::close(fd);
    });
}

PipeFeeder::~PipeFeeder() {
    // Cleared before the join, which then takes about one sleep of 100 ms at most.
    running_ = false;
    thread_.join();
}

}  // namespace zuxa::test
