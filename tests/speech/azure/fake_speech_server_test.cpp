// The standalone fake service that the end-to-end run uses: its command line, its script and its
// log, driven by the real recogniser and synthesiser.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "speech/azure/pattern_audio_source.h"
#include "speech/azure/rest_synthesizer.h"
#include "speech/azure/websocket_recognizer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

// POSIX leaves this declaration to the program; it is passed on so the child inherits the test's
// environment.
extern char** environ;

namespace zuxa::azure {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Owns one child process and the read end of its standard output. A failed start leaves both ports
// at 0, which the test asserts against.
class ServerProcess {
  public:
    // Returns once both ports have been read from the child's output, or when that output ends.
    explicit ServerProcess(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the write end of the pipe, and the read end, which
        // belongs to the parent, is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), FAKE_SPEECH_SERVER);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, so args must not change from here until the
        // spawn. The null pointer ends the list, as exec requires.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // After a failed spawn the content of pid_ is unspecified, so it is reset to mean that
        // there is no child.
        if (posix_spawn(&pid_, FAKE_SPEECH_SERVER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has closed its own write end above. Otherwise fgets would never see the end
        // of the output if the child exited early, and the loop would hang.
        stdout_ = ::fdopen(out[0], "r");
        char line[256];
        while (pid_ != 0 && (stt_port_ == 0 || tts_port_ == 0) &&
               std::fgets(line, sizeof line, stdout_)) {
            // Both patterns are tried on each line, and one that does not match leaves its port
            // alone, so the order of the two lines does not matter.
            std::sscanf(line, "STT_PORT=%d", &stt_port_);
            std::sscanf(line, "TTS_PORT=%d", &tts_port_);
        }
    }
    ~ServerProcess() {
        // The check matters because kill with pid 0 would signal the test's own process group.
        if (pid_ != 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ != nullptr) std::fclose(stdout_);
    }
    // Ends it the way the end-to-end run does, so that it writes its closing log lines.
    void terminate() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // The child has been reaped and its number may be reused, so the destructor must not
        // signal it again.
        pid_ = 0;
    }
    int stt_port() const { return stt_port_; }
    int tts_port() const { return tts_port_; }

  private:
    pid_t pid_ = 0;
    FILE* stdout_ = nullptr;
    int stt_port_ = 0;
    int tts_port_ = 0;
};

std::vector<nlohmann::json> read_log(const fs::path& file) {
    std::vector<nlohmann::json> events;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) events.push_back(nlohmann::json::parse(line));
    return events;
}

TEST(FakeSpeechServerTest, AnswersTheAudioFromItsScriptAndLogsWhatItReceived) {
    const test::TempDir temp_dir;
    const fs::path dir = temp_dir.path();
    {
        // The block closes the stream, so the script is completely on disk before the server
        // starts.
        std::ofstream script(dir / "script.json");
        // The second phrase is due at 48000 bytes, which is 1.5 seconds of 16 kHz mono 16-bit
        // audio: the least that the turn_audio check below accepts.
        script << R"([{"text": "Open the door.", "at_seconds": 0.5},
                      {"text": "Close it again.", "at_bytes": 48000}])";
    }
    ServerProcess server({"--script", (dir / "script.json").string(), "--log",
                          (dir / "log.jsonl").string(), "--key", "e2e-key"});
    ASSERT_GT(server.stt_port(), 0);
    ASSERT_GT(server.tts_port(), 0);

    speech::SpeechConfig config("e2e-key", "eastus");
    config.stt_host = "ws://127.0.0.1:" + std::to_string(server.stt_port());
    config.tts_host = "http://127.0.0.1:" + std::to_string(server.tts_port());
    RecognizerOptions options;
    // The source hands out 3200 bytes about every 5 ms, so the 48000 bytes take 15 chunks and far
    // less than 1.5 real seconds.
    options.audio_source_factory = [] { return std::make_unique<testing::PatternAudioSource>(); };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> texts;
    {
        // The recogniser lives in an inner block and is destroyed before the mutex, condition
        // variable and list that its callback uses.
        WebSocketRecognizer recognizer(config, options);
        recognizer.connect_recognized([&](const speech::RecognitionResult& r) {
            std::lock_guard lock(mutex);
            texts.push_back(r.text);
            cv.notify_all();
        });
        recognizer.start_continuous_recognition();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return texts.size() >= 2; }));
        // A callback may still come in while the recogniser stops; if stopping waited for it with
        // the mutex held here, neither could go on.
        lock.unlock();
        recognizer.stop_continuous_recognition();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Open the door.", "Close it again."}));

    std::atomic<int> errors{0};
    {
        RestSynthesizer synth(config);
        synth.set_error_handler([&](const std::string&) { ++errors; });
        // The call does not wait for the request, so the synthesiser has to stay alive until the
        // log shows that it arrived.
        synth.speak_text_async("Read <this>.");
        // Its request shows up in the log within a poll period.
        const auto logged = [&] {
            for (const auto& e : read_log(dir / "log.jsonl")) {
                if (e["event"] == "tts") return true;
            }
            return false;
        };
        EXPECT_TRUE(test::wait_until(logged, 10s, 20ms));
    }
    // Waits for the server to exit, so the log read next is complete, including the lines written
    // at the end.
    server.terminate();

    const auto events = read_log(dir / "log.jsonl");
    int phrases = 0, turn_audio = 0, violations = 0;
    for (const auto& e : events) {
        if (e["event"] == "connect") {
            EXPECT_TRUE(e["key_ok"].get<bool>());
        }
        if (e["event"] == "phrase") ++phrases;
        if (e["event"] == "violation") ++violations;
        if (e["event"] == "turn_audio") {
            ++turn_audio;
            EXPECT_GE(e["audio"]["seconds"].get<double>(), 1.5);
        }
        if (e["event"] == "tts") {
            // The angle brackets must arrive escaped, as text to be read and not as markup.
            EXPECT_NE(e["ssml"].get<std::string>().find("Read &lt;this&gt;."), std::string::npos);
        }
    }
    EXPECT_EQ(phrases, 2);
    EXPECT_GE(turn_audio, 1);
    EXPECT_EQ(violations, 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zuxa::azure
