/*
 * Runs an HTTP server on its own thread that plays a speech service for tests. The constructor
 * registers one POST route, binds the port and only then starts the thread, so the port is known
 * once construction returns. The route stores a record of each request, wakes waiting tests and
 * answers with audio or an error status. Tests and the route share the status, audio and request
 * list held in Impl.
 */
#include "fakes/fake_speech_tts_server.h"

#include <httplib.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "speech/azure/wav_audio.h"

namespace zuxa::fakes {

// Cuts the length to whole samples and writes each one low byte first: 24000 Hz for 0.4 s gives
// 9600 samples, 19200 bytes. The amplitude must stay within 1.0, or the peaks no longer fit 16
// bits.
std::string fake_speech_tone_wav(int sample_rate, double seconds, double frequency,
                                 double amplitude) {
    azure::WavAudio audio;
    audio.sample_rate = sample_rate;
    const auto n = static_cast<int>(sample_rate * seconds);
    audio.pcm.reserve(static_cast<std::size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * i / sample_rate);
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
        audio.pcm.push_back(static_cast<char>(s & 0xFF));
        audio.pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    return audio.to_file();
}

struct FakeSpeechTtsServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string expected_key;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    int status = 0;
    std::string audio = fake_speech_tone_wav(24000, 0.4, 440.0, 0.5);
    std::vector<FakeSpeechTtsRequest> requests;
};

FakeSpeechTtsServer::FakeSpeechTtsServer(std::string expected_key, int port)
    : impl_(std::make_unique<Impl>()) {
    impl_->expected_key = std::move(expected_key);
    Impl* impl = impl_.get();
    impl->server.Post(
        "/cognitiveservices/v1", [impl](const httplib::Request& req, httplib::Response& res) {
            FakeSpeechTtsRequest r;
            r.path = req.path;
            r.content_type = req.get_header_value("Content-Type");
            r.output_format = req.get_header_value("X-Microsoft-OutputFormat");
            r.user_agent = req.get_header_value("User-Agent");
            const std::string key = req.get_header_value("Ocp-Apim-Subscription-Key");
            r.key_ok = !key.empty() && (impl->expected_key.empty() || key == impl->expected_key);
            r.body = req.body;
            int status;
            std::string audio;
            {
                // Copies the scripted answer under the lock that stores the request, so a later
                // set_status leaves this reply unchanged. Requests refused below are recorded too.
                std::lock_guard lock(impl->mutex);
                impl->requests.push_back(r);
                status = impl->status;
                audio = impl->audio;
            }
            impl->cv.notify_all();
            // A scripted status comes before the checks, and the first failed check wins: with
            // neither key nor content type the answer is 401. A scripted 200 also returns early,
            // without audio.
            if (status == 0 && !r.key_ok) status = 401;
            if (status == 0 && r.content_type != "application/ssml+xml") status = 415;
            if (status == 0 && (r.output_format.empty() || r.user_agent.empty())) status = 400;
            if (status != 0) {
                res.status = status;
                return;
            }
            res.status = 200;
            res.set_content(audio, "audio/x-wav");
        });
    if (port == 0) {
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
    } else {
        impl->port = impl->server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    // Thrown before the thread starts, because destroying a joinable std::thread would end the
    // process.
    if (impl->port <= 0) throw std::runtime_error("FakeSpeechTtsServer cannot listen");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
}

FakeSpeechTtsServer::~FakeSpeechTtsServer() {
    // stop() makes listen_after_bind return; the join must precede the end of Impl, which the
    // thread uses through a raw pointer.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeSpeechTtsServer::port() const {
    return impl_->port;
}
std::string FakeSpeechTtsServer::tts_host() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeSpeechTtsServer::set_status(int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->status = status;
}

void FakeSpeechTtsServer::set_audio(std::string wav_file) {
    std::lock_guard lock(impl_->mutex);
    impl_->audio = std::move(wav_file);
}

const std::string& FakeSpeechTtsServer::audio() const {
    return impl_->audio;
}

std::vector<FakeSpeechTtsRequest> FakeSpeechTtsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Counts requests since construction, refused ones included. Returns true at once if enough have
// arrived, false when the timeout passes first.
bool FakeSpeechTtsServer::wait_for_requests(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace zuxa::fakes
