/*
 * Runs the real program on a test desktop, with fake speech and chat servers in place of the
 * services, and lets tests watch it from outside. A test first starts the fakes, whose printed
 * ports go into the environment built for the program, and then starts the program; started later,
 * the fakes would not be known to it. Input and window searches go through xdotool, while results
 * are read back from files in one temporary folder. Started processes are held in one list, which
 * TearDown ends.
 */
#include "e2e/desktop_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/wait_until.h"

namespace zuxa::e2e {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A file that does not exist yet reads as empty, so logs can be polled before the program has
// created them.
std::string read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

void DesktopFixture::SetUp() {
    // Skipping returns from here, and TearDown still runs; it copes with nothing having been
    // started.
    if (!std::getenv("ZUXA_TEST_DESKTOP") || !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs scripts/test-desktop";
    ASSERT_TRUE(root_.isValid());
    if (std::getenv("ZUXA_E2E_KEEP")) {
        // The temporary folder is normally deleted with the fixture; with this variable set it
        // stays for a look afterwards, and its path is printed.
        root_.setAutoRemove(false);
        std::cout << "e2e folder: " << root_.path().toStdString() << std::endl;
    }
    // These are the places zuxa_environment() points the program to, made before it starts.
    for (const char* dir : {"work/icons", "home", "config", "data/zuxa", "state"})
        ASSERT_TRUE(QDir().mkpath(root_.filePath(QString::fromLatin1(dir))));
    QFile::copy(QStringLiteral(ZUXA_SOURCE_ROOT "/icons/logo.png"),
                QDir(work_dir()).filePath(QStringLiteral("icons/logo.png")));
}

void DesktopFixture::TearDown() {
    // The flag has to fall before the join, or the feeding loop would never end and the join would
    // hang.
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    // Only what this fixture started, by its own handle.
    for (auto& process : processes_) {
        if (process->state() != QProcess::NotRunning) {
            // Asks politely first, so the program can shut down in order, and kills it only after
            // three seconds.
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }
    processes_.clear();
}

bool DesktopFixture::wait_until(const std::function<bool()>& condition, int timeout_ms) {
    // The conditions read files and run X tools: polls a little apart.
    return test::wait_until(condition, std::chrono::milliseconds(timeout_ms),
                            std::chrono::milliseconds(25));
}

// Returns standard output without the blanks around it, so a window id can be compared directly. A
// program that cannot be started gives an empty string; one that runs too long is killed, and what
// it printed so far is returned.
std::string DesktopFixture::run(const QString& program, const QStringList& args, int timeout_ms) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput().trimmed().toStdString();
}

void DesktopFixture::start_fakes(const std::string& phrases_json, const std::string& chat_content) {
    const QString script = root_.filePath(QStringLiteral("speech_script.json"));
    {
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before a server reads them.
        std::ofstream(script.toStdString()) << phrases_json;
        std::ofstream(root_.filePath(QStringLiteral("chat_content.txt")).toStdString())
            << chat_content;
    }
    auto speech = std::make_unique<QProcess>();
    QStringList speech_args{QStringLiteral("--script"), script, QStringLiteral("--log"),
                            root_.filePath(QStringLiteral("speech_events.jsonl"))};
    // The fake is told which key to accept only if the test has named one.
    if (!speech_key_accepted_.isEmpty())
        speech_args << QStringLiteral("--key") << speech_key_accepted_;
    speech->start(QStringLiteral(ZUXA_BINARY_DIR "/fake_speech_server"), speech_args);
    ASSERT_TRUE(speech->waitForStarted(5000));
    std::string ports;
    // Waits for the line break after the port as well: output may arrive in pieces, and
    // "TTS_PORT=43" could be the start of "TTS_PORT=43127". The other port has to be printed by
    // then too, as both are read from the same text.
    ASSERT_TRUE(wait_until(
        [&] {
            speech->waitForReadyRead(100);
            ports += speech->readAllStandardOutput().toStdString();
            return ports.find("TTS_PORT=") != std::string::npos &&
                   ports.find('\n', ports.find("TTS_PORT=")) != std::string::npos;
        },
        10000))
        << ports;
    const QRegularExpression stt_re(QStringLiteral("STT_PORT=(\\d+)"));
    const QRegularExpression tts_re(QStringLiteral("TTS_PORT=(\\d+)"));
    stt_host_ = QStringLiteral("ws://127.0.0.1:") + stt_re.match(q(ports)).captured(1);
    tts_host_ = QStringLiteral("http://127.0.0.1:") + tts_re.match(q(ports)).captured(1);
    // From here TearDown ends the server. If a check above fails, the local pointer's destructor
    // kills it instead.
    processes_.push_back(std::move(speech));

    auto chat = std::make_unique<QProcess>();
    chat->start(QStringLiteral(ZUXA_BINARY_DIR "/fake_chat_server"),
                {QStringLiteral("0"), root_.filePath(QStringLiteral("chat_content.txt")),
                 root_.filePath(QStringLiteral("chat_requests.jsonl"))});
    ASSERT_TRUE(chat->waitForStarted(5000));
    std::string port;
    ASSERT_TRUE(wait_until(
        [&] {
            chat->waitForReadyRead(100);
            port += chat->readAllStandardOutput().toStdString();
            // As above, only a full line is sure to hold the whole port number.
            return port.find('\n') != std::string::npos;
        },
        10000));
    chat_base_ = QStringLiteral("http://127.0.0.1:") + q(port).trimmed() + QStringLiteral("/v1");
    processes_.push_back(std::move(chat));
}

// Runs the program once to its end with its two outputs kept apart, unlike start_zuxa, which
// leaves it running and merges them. If it does not start or takes over 30 seconds, the result is
// returned as it was initialized, without any output.
DesktopFixture::VerbRun DesktopFixture::run_zuxa(const QStringList& args, const QString& dir) {
    QProcess process;
    process.setProcessEnvironment(zuxa_environment());
    process.setWorkingDirectory(dir);
    process.start(zuxa_program_, args);
    VerbRun result;
    if (!process.waitForStarted(5000)) return result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(3000);
        return result;
    }
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    // A crash has no exit code of its own, so it is reported as -1.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// Feeds silence into the pipe behind the test microphone from a thread of its own. Without the
// variable it does nothing, and feeder_ stays unjoinable, which TearDown checks.
void DesktopFixture::start_microphone() {
    const char* pipe = std::getenv("ZUXA_TEST_MIC_PIPE");
    if (!pipe) return;
    feeding_ = true;
    feeder_ = std::thread([this, path = std::string(pipe)] {
        // Without blocking, opening a pipe that nobody reads fails at once and the thread ends.
        // With blocking it would hang there, out of reach of feeding_, and so would TearDown.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        // 16000 samples a second for 0.1 s at 2 bytes each make 3200 bytes, matching the 100 ms
        // pause below.
        const std::vector<char> silence(3200, 0);  // 100 ms of 16 kHz s16le mono
        while (feeding_) {
            // The result is dropped on purpose: with a full pipe the write fails instead of
            // waiting, that piece of silence is lost, and the loop goes on checking feeding_.
            [[maybe_unused]] auto n = ::write(fd, silence.data(), silence.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(fd);
    });
}

QProcessEnvironment DesktopFixture::zuxa_environment(bool with_speech_key) const {
    // Starts from the runner's environment, which carries DISPLAY among others, and then replaces
    // what would lead to the user's own files, keys and services.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root_.filePath(QStringLiteral("state")));
    // A value inherited from the runner could point the program to another database.
    env.remove(QStringLiteral("ZUXA_DB"));
    env.insert(QStringLiteral("ZUXA_LOG_DIR"), work_dir());
    // Each test's own single-instance lock: several runs may share this machine's user.
    env.insert(QStringLiteral("ZUXA_RUNTIME_DIR"), root_.filePath(QStringLiteral("runtime")));
    // Without a key the variable is set to empty rather than removed.
    env.insert(QStringLiteral("SPEECH_KEY"),
               with_speech_key ? QStringLiteral("e2e-speech-key") : QString());
    // Before start_fakes has run there is no port; the addresses then still stay on this machine.
    env.insert(QStringLiteral("ZUXA_STT_HOST"),
               stt_host_.isEmpty() ? QStringLiteral("ws://127.0.0.1:9") : stt_host_);
    env.insert(QStringLiteral("ZUXA_TTS_HOST"),
               tts_host_.isEmpty() ? QStringLiteral("http://127.0.0.1:9") : tts_host_);
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("e2e-ai-key"));
    env.insert(QStringLiteral("OPENAI_BASE_URL"),
               chat_base_.isEmpty() ? QStringLiteral("http://127.0.0.1:9/v1") : chat_base_);
    return env;
}

QProcess* DesktopFixture::start_zuxa(bool with_speech_key,
                                     const std::function<void(QProcessEnvironment&)>& adjust) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = zuxa_environment(with_speech_key);
    // Comes last, so a test can override each of the values set above.
    if (adjust) adjust(env);
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(start_dir_.isEmpty() ? work_dir() : start_dir_);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Appends, so the output of several starts in one test stays in one file. Like the environment
    // and the folder, this has to be set before start().
    process->setStandardOutputFile(root_.filePath(QStringLiteral("zuxa_console.txt")),
                                   QIODevice::Append);
    // As from a terminal, whatever the test runner was started with (nohup, say).
    process->setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
    process->start(zuxa_program_, {});
    process->waitForStarted(5000);
    // The list owns the process and the caller gets a plain pointer, valid until TearDown. The
    // list holds pointers, so its growth does not move the process itself.
    processes_.push_back(std::move(process));
    return processes_.back().get();
}

// The tray icon's window carries the program's name too: the main window is the 400 x 650 one.
std::string DesktopFixture::main_window_id(QProcess* process) {
    const std::string ids = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(process->processId()),
                                 QStringLiteral("--name"), QStringLiteral("^Dictoro$")});
    std::istringstream lines(ids);
    std::string id;
    // xdotool prints one id per line; each is asked for its size, and the first of the right size
    // is taken.
    while (std::getline(lines, id)) {
        const std::string geometry =
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), q(id)});
        if (geometry.find("Geometry: 400x650") != std::string::npos) return id;
    }
    return {};
}

// Also stops waiting when the program has ended. An empty id therefore means that it ended or that
// the time ran out.
std::string DesktopFixture::wait_for_main_window(QProcess* process, int timeout_ms) {
    std::string id;
    wait_until(
        [&] {
            id = main_window_id(process);
            return !id.empty() || process->state() == QProcess::NotRunning;
        },
        timeout_ms);
    return id;
}

std::string DesktopFixture::wait_for_window(QProcess* process, const QString& title,
                                            int timeout_ms) {
    std::string id;
    wait_until(
        [&] {
            // By default xdotool accepts a window that meets one of the conditions; --all demands
            // both the process and the title.
            const std::string ids =
                run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(process->processId()), QStringLiteral("--name"), title});
            // Keeps the first id if several are found; without a line break the whole text is
            // kept.
            id = ids.substr(0, ids.find('\n'));
            return !id.empty() || process->state() == QProcess::NotRunning;
        },
        timeout_ms);
    return id;
}

bool DesktopFixture::main_window_visible(QProcess* process) {
    return !main_window_id(process).empty();
}

int DesktopFixture::wait_for_exit(QProcess* process, int timeout_ms) {
    // waitForFinished also returns false for a process that had already ended, so the state
    // decides whether it is still running. The results are -1 for still running, -2 for a crash,
    // and otherwise the exit code.
    if (!process->waitForFinished(timeout_ms) && process->state() != QProcess::NotRunning)
        return -1;
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
}

QProcess* DesktopFixture::start_target() {
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral(ZUXA_BINARY_DIR "/tests/e2e/e2e_typing_target"),
                   {root_.filePath(QStringLiteral("typed.txt"))});
    process->waitForStarted(5000);
    processes_.push_back(std::move(process));
    std::string id;
    // The assignment inside the condition keeps the id for the activation below; it is empty if no
    // window came within ten seconds.
    wait_until([&] { return !(id = target_window_id()).empty(); }, 10000);
    if (!id.empty()) {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), q(id)});
        // Typed text goes to the focused window, so the target is handed back only after waiting
        // up to five seconds for it to get the focus.
        wait_until([&] { return focused_window() == id; }, 5000);
    }
    return processes_.back().get();
}

std::string DesktopFixture::target_window_id() {
    const std::string ids =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^ZuxaTarget$")});
    return ids.substr(0, ids.find('\n'));
}

std::string DesktopFixture::focused_window() {
    return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
}

std::string DesktopFixture::target_text() const {
    return read_all(root_.filePath(QStringLiteral("typed.txt")));
}

std::string DesktopFixture::console() const {
    return read_all(root_.filePath(QStringLiteral("zuxa_console.txt")));
}

std::string DesktopFixture::app_log() const {
    return read_all(QDir(work_dir()).filePath(QStringLiteral("app_log.txt")));
}

bool DesktopFixture::wait_for_log(const std::string& text, int timeout_ms) {
    // Reads the whole log on each poll, so a line written before the call counts as well.
    return wait_until([&] { return app_log().find(text) != std::string::npos; }, timeout_ms);
}

int DesktopFixture::count_in_log(const std::string& text) const {
    const std::string log = app_log();
    int count = 0;
    // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
    // "aaa".
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

void DesktopFixture::screenshot(const std::string& name) {
    const QString dir = QStringLiteral(ZUXA_BINARY_DIR "/test-logs/e2e-shots");
    QDir().mkpath(dir);
    // Takes the whole screen, not one window, so dialogs and the window manager's frames are in
    // the picture.
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                   dir + QLatin1Char('/') + q(name) + QStringLiteral(".png")});
}

// Lists the shared libraries the running process has mapped, by file name. The kernel lists a
// library once for each mapped section, so repeated names are left out. If the process is gone,
// the file cannot be read and the list is empty.
std::vector<std::string> mapped_libraries(QProcess* process) {
    std::ifstream maps("/proc/" + std::to_string(process->processId()) + "/maps");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        // Looks for ".so" only after the last slash, so a folder with that in its name does not
        // count. From "/usr/lib/libm.so.6" the name "libm.so.6" is kept.
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

bool maps_library(QProcess* process, const std::string& stem) {
    for (const auto& name : mapped_libraries(process))
        if (name.rfind(stem, 0) == 0) return true;
    return false;
}

}  // namespace zuxa::e2e
