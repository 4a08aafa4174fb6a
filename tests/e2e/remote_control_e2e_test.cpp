// `zuxa toggle|show|hide|quit` from the real binary, against the real program on the private
// desktop: what a desktop's own shortcut runs where the program's hotkeys do not reach.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <string>

#include "e2e/desktop_fixture.h"

namespace zuxa::e2e {
namespace {

constexpr int NOT_RUNNING = 3;

const char* PHRASE_SCRIPT = R"([{"text": "Hello world.", "at_seconds": 1.0}])";

int speech_events(const DesktopFixture& f, const char* event) {
    QFile file(f.root_.filePath(QStringLiteral("speech_events.jsonl")));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(
        file.readAll().count(QByteArray("\"event\":\"") + QByteArray(event) + "\""));
}

// Gone, or a zombie: it holds nothing any more.
bool process_ended(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const auto after_name = line.lastIndexOf(')');
    return after_name < 0 || line.mid(after_name + 2, 1) == "Z";
}

QString runtime_file(const DesktopFixture& f, const char* name) {
    return f.root_.filePath(QStringLiteral("runtime/") + QString::fromLatin1(name));
}

TEST_F(DesktopFixture, VerbsToggleListeningShowAndHideWithoutTakingTheFocusAndQuit) {
    start_fakes(PHRASE_SCRIPT, "[]");
    start_microphone();
    start_target();
    const std::string target = target_window_id();
    ASSERT_FALSE(target.empty());
    // Away from the fail-safe corner, where synthetic typing refuses to act.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
    QProcess* zuxa = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(zuxa).empty()) << app_log();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
    ASSERT_EQ(focused_window(), target);

    // Start: what is said is typed into the application that has the focus.
    VerbRun toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    EXPECT_EQ(toggle.out + toggle.err, "");
    ASSERT_TRUE(
        wait_until([&] { return target_text().find("Hello world.") != std::string::npos; }, 20000))
        << "typed: " << target_text() << "\nlog:\n"
        << app_log();
    EXPECT_EQ(focused_window(), target);

    // Hidden and shown again, the focus never leaves the target; a second hide is no toggle.
    for (int i = 0; i < 2; ++i) {
        const VerbRun hide = run_zuxa({QStringLiteral("hide")}, work_dir());
        EXPECT_EQ(hide.status, 0) << hide.err;
        ASSERT_TRUE(wait_until([&] { return !main_window_visible(zuxa); }, 5000)) << i;
    }
    EXPECT_EQ(focused_window(), target);
    const VerbRun show = run_zuxa({QStringLiteral("show")}, work_dir());
    EXPECT_EQ(show.status, 0) << show.err;
    ASSERT_TRUE(wait_until([&] { return main_window_visible(zuxa); }, 5000));
    EXPECT_EQ(focused_window(), target);

    // Stop: the audio ends at the service; the next toggle starts again.
    toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    EXPECT_TRUE(wait_until([&] { return speech_events(*this, "end_of_audio") == 1; }, 10000))
        << app_log();
    toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 0) << toggle.err;
    EXPECT_TRUE(wait_until([&] { return count_in_log("Ready to recognize speech") == 2; }, 10000))
        << app_log();
    EXPECT_TRUE(wait_until([&] { return speech_events(*this, "connect") == 2; }, 10000));

    // Quit while listening: the verb returns once the program has let go of its lock.
    const auto pid = zuxa->processId();
    const VerbRun quit = run_zuxa({QStringLiteral("quit")}, work_dir());
    EXPECT_EQ(quit.status, 0) << quit.err;
    // A start right after it would find no running program (a program ended in a hurry leaves
    // its lock behind for the next start to take over).
    EXPECT_TRUE(!QFile::exists(runtime_file(*this, "zuxa.lock")) || process_ended(pid));
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
    EXPECT_EQ(count_in_log("Application exiting"), 1);
    // The listening period was closed at the service as a quit does.
    EXPECT_EQ(speech_events(*this, "end_of_audio"), 2) << app_log();
}

// Nothing ever ran; then one is killed, leaving its socket and lock behind: neither is taken
// for a running program, and the next start takes them over.
TEST_F(DesktopFixture, WithNothingRunningOrOnlyWhatADeadOneLeftTheVerbsSaySo) {
    for (const char* verb : {"toggle", "show", "hide", "quit"}) {
        const VerbRun none = run_zuxa({QString::fromLatin1(verb)}, work_dir());
        EXPECT_EQ(none.status, NOT_RUNNING) << verb << ": " << none.err;
        EXPECT_EQ(none.err, "Zuxa is not running\n") << verb;
        EXPECT_EQ(none.out, "") << verb;
    }

    QProcess* killed = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(killed).empty()) << app_log();
    ASSERT_EQ(::kill(static_cast<pid_t>(killed->processId()), SIGKILL), 0);
    ASSERT_TRUE(killed->waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(runtime_file(*this, "zuxa.sock")));
    ASSERT_TRUE(QFile::exists(runtime_file(*this, "zuxa.lock")));
    const VerbRun stale = run_zuxa({QStringLiteral("show")}, work_dir());
    EXPECT_EQ(stale.status, NOT_RUNNING) << stale.err;
    EXPECT_EQ(stale.err, "Zuxa is not running\n");

    QProcess* next = start_zuxa();
    ASSERT_FALSE(wait_for_main_window(next).empty()) << app_log() << console();
    ASSERT_TRUE(wait_for_log("Ctrl+Alt+X: Exit"));
    const VerbRun hide = run_zuxa({QStringLiteral("hide")}, work_dir());
    EXPECT_EQ(hide.status, 0) << hide.err;
    EXPECT_TRUE(wait_until([&] { return !main_window_visible(next); }, 5000));
    const VerbRun quit = run_zuxa({QStringLiteral("quit")}, work_dir());
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(wait_for_exit(next, 5000), 0) << app_log();
}

// While it still asks for its speech key there is no window to act on yet.
TEST_F(DesktopFixture, WhileTheProgramAsksForItsKeyAVerbIsToldItIsStarting) {
    QProcess* zuxa = start_zuxa(/*with_speech_key=*/false, [](QProcessEnvironment& env) {
        // No keychain to find a key in: the bus names a socket that is not there.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/zuxa-e2e-bus"));
    });
    ASSERT_FALSE(wait_for_window(zuxa, QStringLiteral("^Zuxa: speech key$")).empty()) << console();
    const VerbRun toggle = run_zuxa({QStringLiteral("toggle")}, work_dir());
    EXPECT_EQ(toggle.status, 1) << toggle.err;
    EXPECT_EQ(toggle.err, "zuxa: Zuxa is still starting; try again once its window shows\n");
    EXPECT_TRUE(main_window_id(zuxa).empty());
    zuxa->terminate();
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 1) << app_log();
}

}  // namespace
}  // namespace zuxa::e2e
