#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zuxa::e2e {

// Runs the real program on the private desktop of scripts/test-desktop, with the fake speech
// service and the fake chat-completions server on 127.0.0.1, in a temporary working folder
// with its own home, settings, data and state folders.
class DesktopFixture : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Starts the fakes; `phrases` is the speech script, `chat_content` the model's answer.
    void start_fakes(const std::string& phrases_json, const std::string& chat_content);
    // Feeds silence into the microphone pipe so the recogniser's audio keeps flowing.
    void start_microphone();
    // The environment start_zuxa gives the program.
    QProcessEnvironment zuxa_environment(bool with_speech_key = true) const;
    // Starts zuxa; `with_speech_key` false leaves SPEECH_KEY empty; `adjust` changes its
    // environment last.
    QProcess* start_zuxa(bool with_speech_key = true,
                         const std::function<void(QProcessEnvironment&)>& adjust = {});
    // Runs a command-line verb of zuxa in `dir` with that environment, to its end.
    struct VerbRun {
        int status = -1;  // -1: did not finish in time
        std::string out, err;
    };
    VerbRun run_zuxa(const QStringList& args, const QString& dir);
    // What zuxa wrote to standard output and standard error.
    std::string console() const;
    // The main window's id, once it is visible; empty when none appears in time.
    std::string wait_for_main_window(QProcess* process, int timeout_ms = 15000);
    bool main_window_visible(QProcess* process);
    // The first visible window of the program whose title matches `title` (a regular
    // expression), once there is one; empty when none appears in time.
    std::string wait_for_window(QProcess* process, const QString& title, int timeout_ms = 15000);
    std::string main_window_id(QProcess* process);
    // Waits for the program's end; its exit status, or -1 on timeout.
    int wait_for_exit(QProcess* process, int timeout_ms = 10000);

    QProcess* start_target();
    std::string target_window_id();
    std::string focused_window();
    std::string target_text() const;

    std::string app_log() const;
    bool wait_for_log(const std::string& text, int timeout_ms = 15000);
    int count_in_log(const std::string& text) const;
    std::string run(const QString& program, const QStringList& args, int timeout_ms = 10000);
    void screenshot(const std::string& name);
    bool wait_until(const std::function<bool()>& condition, int timeout_ms);

    QString work_dir() const { return root_.filePath(QStringLiteral("work")); }
    // The database in the standard place ($XDG_DATA_HOME/zuxa); one made here before the start
    // is the one the program finds.
    QString db_path() const { return root_.filePath(QStringLiteral("data/zuxa/zuxa.db")); }

    QTemporaryDir root_;
    QString stt_host_, tts_host_, chat_base_;
    QString speech_key_accepted_;  // set before start_fakes: the fake refuses every other key
    QString zuxa_program_ = QStringLiteral(ZUXA_BINARY_DIR "/zuxa");  // what start_zuxa runs
    QString start_dir_;  // where start_zuxa starts it; empty: work_dir()
    std::vector<std::unique_ptr<QProcess>> processes_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};

// The shared objects `process` has mapped, by file name (libcurl.so.4.8.0, ...).
std::vector<std::string> mapped_libraries(QProcess* process);
// Whether one of them starts with `stem` ("libcurl.so").
bool maps_library(QProcess* process, const std::string& stem);

}  // namespace zuxa::e2e
