#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/azure/audio_source.h"

namespace zuxa::azure {

// Tuning of the WebSocket recogniser; the defaults suit the real service, tests shorten them.
struct RecognizerOptions {
    // A new source per start; empty: the default microphone.
    std::function<std::unique_ptr<AudioSource>()> audio_source_factory;
    // Secrets besides the subscription key (the language-model key) that never reach a logged or
    // shown text: close reasons, HTTP reason texts and socket errors come from outside.
    std::vector<std::string> keys_to_scrub;

    // The default microphone not open yet (see MicrophoneAudioSource).
    std::chrono::milliseconds microphone_open_timeout{3000};
    // No answer to the WebSocket upgrade.
    std::chrono::milliseconds connect_timeout{10000};
    // Stop: how long to wait for the last phrases and turn.end after the end of the audio.
    std::chrono::milliseconds final_result_timeout{5000};
    // Stop: how long to wait until the handlers of every delivered result have returned.
    std::chrono::milliseconds callback_drain_timeout{5000};
    // A ping this often; no pong before the next one counts as a dead connection. This is how a
    // stalled connection is found: silence is no sign of one (the service may take its time
    // with turn.start, and a long pause in dictation sends only quiet audio).
    std::chrono::milliseconds keepalive_interval{20000};
    // A connection that lived this long was healthy: its close starts the failure count anew.
    std::chrono::milliseconds healthy_connection_time{30000};
    // Waits between reconnection attempts: doubled per failure, up to the maximum.
    std::chrono::milliseconds initial_backoff{500};
    std::chrono::milliseconds max_backoff{8000};
    // Failed attempts in a row before recognition is canceled (so at most 1 + this many tries).
    int max_retries = 4;
    // A refused upgrade's Retry-After is waited, up to this, in place of the backoff.
    std::chrono::milliseconds max_retry_after{60000};
    // Carries out a wait before reconnecting: given the wait chosen, returns the one to take.
    // Empty: the one chosen (tests record it and take a short one).
    std::function<std::chrono::milliseconds(std::chrono::milliseconds chosen)> reconnect_wait;
    // Body size of one audio message (the service accepts at most 8192 bytes).
    std::size_t max_chunk_bytes = 8192;
    // A message from the service longer than this ends the connection (its messages are a few
    // kilobytes of JSON).
    std::int64_t max_message_bytes = 4 * 1024 * 1024;
    // Audio not yet covered by a final phrase that is kept for replay (30 s at 16 kHz 16-bit).
    std::size_t max_replay_bytes = 30 * 32000;
};

}  // namespace zuxa::azure
