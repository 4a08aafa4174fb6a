#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "speech/azure/audio_source.h"

namespace zuxa::azure::testing {

// Sample i of the test audio: every position has its own bytes, so the fake's record shows
// exactly which stretch of audio a turn carried.
inline std::int16_t pattern_sample(std::int64_t i) {
    return static_cast<std::int16_t>((i * 7919 + (i >> 16) * 104729 + 13) & 0xFFFF);
}

inline std::string pattern_bytes(std::int64_t from_byte, std::int64_t count) {
    std::string out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t b = from_byte; b < from_byte + count; ++b) {
        const auto s = static_cast<std::uint16_t>(pattern_sample(b / 2));
        out.push_back(static_cast<char>(b % 2 == 0 ? (s & 0xFF) : (s >> 8)));
    }
    return out;
}

// Generated audio, delivered from its own thread (as a capture device would) in chunks of
// `chunk_bytes`, one every `interval` (faster than real time, to keep tests short).
class PatternAudioSource : public AudioSource {
  public:
    explicit PatternAudioSource(std::chrono::milliseconds interval = std::chrono::milliseconds(5),
                                std::size_t chunk_bytes = 3200)
        : interval_(interval), chunk_bytes_(chunk_bytes) {}
    ~PatternAudioSource() override { stop(); }

    void start(PcmHandler on_pcm, ErrorHandler) override {
        stop();
        running_ = true;
        thread_ = std::thread([this, on_pcm] {
            std::int64_t pos = 0;
            while (running_) {
                const std::string chunk =
                    pattern_bytes(pos, static_cast<std::int64_t>(chunk_bytes_));
                pos += static_cast<std::int64_t>(chunk_bytes_);
                on_pcm(chunk.data(), chunk.size());
                std::this_thread::sleep_for(interval_);
            }
        });
    }
    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::chrono::milliseconds interval_;
    std::size_t chunk_bytes_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A capture device that is not there.
class MissingMicrophone : public AudioSource {
  public:
    void start(PcmHandler, ErrorHandler) override {
        throw std::runtime_error(
            "No microphone found: the system has no default audio input device");
    }
    void stop() override {}
};

}  // namespace zuxa::azure::testing
