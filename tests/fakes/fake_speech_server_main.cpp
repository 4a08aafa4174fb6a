// fake_speech_server: the fake speech service as a program, for the end-to-end run.
//
//   fake_speech_server [--port N] [--tts-port N] [--script FILE] [--log FILE] [--key KEY]
//                      [--audio-dir DIR]
//
//   --port N        recognition WebSocket port on 127.0.0.1 (default 0: any free port)
//   --tts-port N    text-to-speech REST port on 127.0.0.1 (default 0: any free port)
//   --script FILE   what to answer: a JSON list of phrases, e.g.
//                     [{"text": "Hello world.", "at_seconds": 1.5}, {"text": "Bye.", "at_bytes":
//                     96000}]
//                   (a phrase is sent once the audio of the stream reached that point), or an
//                   object {"phrases": [...], "connections": [...], "key": "..."} as
//                   FakeSpeechScript::from_json describes. Default: no phrases.
//   --log FILE      appends one JSON object per line for everything received and sent
//                   (connections, turns, speech.context messages with their phrase lists,
//                   phrases, end of audio, violations, TTS requests with their SSML, and per
//                   turn the audio's length, peak and RMS level)
//   --key KEY       the only key accepted (default: any non-empty key)
//   --audio-dir DIR writes the PCM of every turn to DIR/connection-C-turn-T.raw when it ends
//
// Once listening it prints, and flushes, two lines on standard output:
//   STT_PORT=<port>
//   TTS_PORT=<port>
// and runs until SIGTERM or SIGINT.
#include <QCoreApplication>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "fakes/fake_speech_service.h"
#include "fakes/fake_speech_tts_server.h"

namespace {

std::atomic<bool> g_quit{false};

void on_signal(int) {
    g_quit = true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

nlohmann::json audio_stats(const std::string& pcm) {
    double sum = 0;
    int peak = 0;
    const std::size_t n = pcm.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                 (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
        sum += static_cast<double>(v) * v;
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return {{"bytes", pcm.size()},
            {"seconds", static_cast<double>(n) / 16000.0},
            {"peak", peak},
            {"rms", n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n))}};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 0;
    int tts_port = 0;
    std::string script_file, log_file, key, audio_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value for " << a << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--port")
            port = std::stoi(value());
        else if (a == "--tts-port")
            tts_port = std::stoi(value());
        else if (a == "--script")
            script_file = value();
        else if (a == "--log")
            log_file = value();
        else if (a == "--key")
            key = value();
        else if (a == "--audio-dir")
            audio_dir = value();
        else {
            std::cerr << "unknown argument " << a << "\n";
            return 2;
        }
    }
    try {
        zuxa::fakes::FakeSpeechScript script;
        if (!script_file.empty())
            script = zuxa::fakes::FakeSpeechScript::from_json(read_file(script_file));
        if (!key.empty()) script.expected_key = key;
        std::mutex log_mutex;
        std::ofstream log;
        if (!log_file.empty()) log.open(log_file, std::ios::app);
        auto write_log = [&](const std::string& line) {
            std::lock_guard lock(log_mutex);
            if (log.is_open()) {
                log << line << "\n";
                log.flush();
            }
        };
        zuxa::fakes::FakeSpeechService stt(script, port);
        zuxa::fakes::FakeSpeechTtsServer tts(script.expected_key, tts_port);
        // Turn statistics once a turn is over (its turn.end or its connection's end).
        std::map<std::pair<std::size_t, std::size_t>, bool> reported;
        auto report_turns = [&](bool all) {
            const auto connections = stt.connections();
            for (std::size_t c = 0; c < connections.size(); ++c) {
                const auto& turns = connections[c].turns;
                for (std::size_t t = 0; t < turns.size(); ++t) {
                    const bool over = all || turns[t].turn_end_sent || t + 1 < turns.size() ||
                                      connections[c].client_closed ||
                                      connections[c].close_code_sent != 0;
                    if (!over || reported[{c, t}]) continue;
                    reported[{c, t}] = true;
                    nlohmann::json e{{"event", "turn_audio"},
                                     {"connection", c},
                                     {"turn", t},
                                     {"global_start", turns[t].global_start}};
                    e["audio"] = audio_stats(turns[t].audio);
                    write_log(e.dump());
                    if (!audio_dir.empty()) {
                        std::ofstream out(audio_dir + "/connection-" + std::to_string(c) +
                                              "-turn-" + std::to_string(t) + ".raw",
                                          std::ios::binary);
                        out << turns[t].audio;
                    }
                }
            }
        };
        stt.set_event_log([&](const std::string& line) { write_log(line); });
        std::size_t tts_logged = 0;
        std::cout << "STT_PORT=" << stt.port() << "\nTTS_PORT=" << tts.port() << std::endl;
        std::signal(SIGTERM, on_signal);
        std::signal(SIGINT, on_signal);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            report_turns(false);
            const auto requests = tts.requests();
            for (; tts_logged < requests.size(); ++tts_logged) {
                const auto& r = requests[tts_logged];
                write_log(nlohmann::json{{"event", "tts"},
                                         {"ssml", r.body},
                                         {"key_ok", r.key_ok},
                                         {"content_type", r.content_type},
                                         {"output_format", r.output_format}}
                              .dump());
            }
            if (g_quit) app.quit();
        });
        poll.start(50);
        app.exec();
        report_turns(true);
        for (const auto& v : stt.violations())
            write_log(nlohmann::json{{"event", "violation"}, {"what", v}}.dump());
    } catch (const std::exception& e) {
        std::cerr << "fake_speech_server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
