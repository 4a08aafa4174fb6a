// The audio server going away while listening (an unplugged headset, a restart of the sound
// server): the real microphone on a PulseAudio server of this test's own, which it stops.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_speech_service.h"
#include "speech/azure/websocket_recognizer.h"
#include "support/wait_until.h"

extern char** environ;

namespace zuxa::azure {
namespace {

using namespace std::chrono_literals;

// A PulseAudio server whose default microphone is a pipe, started and stopped by its process id.
class PrivateAudioServer {
  public:
    explicit PrivateAudioServer(const QString& dir) : dir_(dir) {
        QDir().mkpath(runtime());
        ::chmod(runtime().toLocal8Bit().constData(), 0700);
        QFile config(QDir(dir_).filePath(QStringLiteral("pulse.pa")));
        config.open(QIODevice::WriteOnly);
        config.write(("load-module module-native-protocol-unix socket=" + socket() +
                      " auth-anonymous=1\n"
                      "load-module module-null-sink sink_name=speaker\n"
                      "load-module module-pipe-source source_name=mic file=" +
                      pipe() +
                      " format=s16le rate=16000 channels=1\n"
                      "set-default-sink speaker\nset-default-source mic\n")
                         .toLocal8Bit());
    }
    ~PrivateAudioServer() { stop(); }

    QString runtime() const { return QDir(dir_).filePath(QStringLiteral("runtime")); }
    QString socket() const { return QDir(runtime()).filePath(QStringLiteral("pulse.sock")); }
    QString pipe() const { return QDir(dir_).filePath(QStringLiteral("mic.pipe")); }

    bool start() {
        const std::string program =
            QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).toStdString();
        if (program.empty()) return false;
        QFile::remove(socket());
        const std::string config = QDir(dir_).filePath(QStringLiteral("pulse.pa")).toStdString();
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
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            // Its own runtime folder, and no way to the desktop's server or session bus: the
            // server there holds the bus name a second server would need.
            bool keep = true;
            for (const char* name :
                 {"XDG_RUNTIME_DIR=", "PULSE_SERVER=", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="})
                keep = keep && entry.rfind(name, 0) != 0;
            if (keep) env_strings.push_back(entry);
        }
        env_strings.push_back("XDG_RUNTIME_DIR=" + runtime().toStdString());
        std::vector<char*> envp;
        for (auto& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        for (int i = 0; i < 200 && !QFile::exists(socket()); ++i) std::this_thread::sleep_for(25ms);
        return QFile::exists(socket());
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    QString dir_;
    pid_t pid_ = -1;
};

// Silence into the pipe at about real time, so the microphone delivers.
class PipeFeeder {
  public:
    explicit PipeFeeder(std::string pipe) : pipe_(std::move(pipe)) {
        thread_ = std::thread([this] {
            const std::vector<char> silence(3200, 0);
            int fd = -1;
            while (running_) {
                if (fd < 0) fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0 && ::write(fd, silence.data(), silence.size()) < 0 && errno == EPIPE) {
                    ::close(fd);
                    fd = -1;
                }
                std::this_thread::sleep_for(100ms);
            }
            if (fd >= 0) ::close(fd);
        });
    }
    ~PipeFeeder() {
        running_ = false;
        thread_.join();
    }

  private:
    std::string pipe_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(MicrophoneLossDesktopTest, StoppingTheAudioServerCancelsAndALaterStartListensAgain) {
    if (!std::getenv("ZUXA_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    ::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrivateAudioServer server(dir.path());
    ASSERT_TRUE(server.start()) << "pulseaudio did not start";
    // Before the first use of the audio devices in this process.
    qputenv("PULSE_SERVER", ("unix:" + server.socket()).toLocal8Bit());
    PipeFeeder feeder(server.pipe().toStdString());

    fakes::FakeSpeechService fake;
    speech::SpeechConfig config("desktop-key", "eastus");
    config.stt_host = fake.stt_host();
    WebSocketRecognizer recognizer(config);  // the default microphone
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<speech::CancellationDetails> cancellations;
    recognizer.connect_canceled([&](const speech::CancellationDetails& d) {
        std::lock_guard lock(mutex);
        cancellations.push_back(d);
        cv.notify_all();
    });
    // The toolkit learns of the new server's devices a moment after it connected.
    bool started = false;
    for (int attempt = 0; attempt < 50 && !started; ++attempt) {
        try {
            recognizer.start_continuous_recognition();
            started = true;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(200ms);
        }
    }
    ASSERT_TRUE(started) << "no microphone on the private audio server";
    ASSERT_TRUE(test::wait_until([&] { return fake.audio_bytes_received() >= 6400; }, 15s));

    server.stop();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 15s, [&] { return !cancellations.empty(); }))
            << "no cancellation after the audio server stopped";
        EXPECT_EQ(cancellations[0].error_code, speech::CancellationErrorCode::RuntimeError);
        EXPECT_NE(cancellations[0].error_details.find("microphone was lost"), std::string::npos)
            << cancellations[0].error_details;
    }
    recognizer.stop_continuous_recognition();

    // The microphone is back: a new start listens again (Qt reconnects to the server by itself,
    // which may take it a few seconds).
    ASSERT_TRUE(server.start());
    const std::int64_t before = fake.audio_bytes_received();
    bool listening = false;
    for (int attempt = 0; attempt < 20 && !listening; ++attempt) {
        try {
            recognizer.start_continuous_recognition();
            listening =
                test::wait_until([&] { return fake.audio_bytes_received() >= before + 6400; }, 3s);
        } catch (const std::exception&) {
        }
        if (!listening) {
            recognizer.stop_continuous_recognition();
            std::this_thread::sleep_for(500ms);
        }
    }
    recognizer.stop_continuous_recognition();
    EXPECT_TRUE(listening) << "no audio after the audio server came back";
}

}  // namespace
}  // namespace zuxa::azure
