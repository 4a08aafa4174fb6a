#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A stand-in for the text-to-speech REST endpoint on 127.0.0.1 (cpp-httplib): checks the key,
// records each request and answers with a WAV file or a scripted HTTP status.
namespace zuxa::fakes {

struct FakeSpeechTtsRequest {
    std::string path;
    std::string content_type;
    std::string output_format;
    std::string user_agent;
    bool key_ok = false;
    std::string body;  // the SSML
};

class FakeSpeechTtsServer {
  public:
    // `expected_key` empty: any non-empty key. `port` 0: any free one.
    explicit FakeSpeechTtsServer(std::string expected_key = {}, int port = 0);
    ~FakeSpeechTtsServer();
    FakeSpeechTtsServer(const FakeSpeechTtsServer&) = delete;
    FakeSpeechTtsServer& operator=(const FakeSpeechTtsServer&) = delete;

    int port() const;
    std::string tts_host() const;  // http://127.0.0.1:port

    // Answers every request with this status (0: a WAV file) from now on.
    void set_status(int status);
    // The WAV file it answers with (default: 0.4 s of a 440 Hz tone at 24 kHz).
    void set_audio(std::string wav_file);
    const std::string& audio() const;

    std::vector<FakeSpeechTtsRequest> requests() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A tone as a 16-bit mono WAV file.
std::string fake_speech_tone_wav(int sample_rate, double seconds, double frequency,
                                 double amplitude);

}  // namespace zuxa::fakes
