#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/speech_service.h"

namespace zuxa::azure {

// One WebSocket frame for the connection side to write.
struct ProtocolFrame {
    bool binary = false;
    std::string data;
};

// The recognition protocol's messages and turns, without sockets, timers or threads: frames
// and audio in, frames to send and results out. Keeps the audio that no final phrase has covered
// yet (in global byte offsets of 16 kHz 16-bit mono) and replays it after a turn end or a new
// connection, as the public SDK does.
class RecognitionProtocol {
  public:
    // What one step asks of the connection side.
    struct Outcome {
        std::vector<ProtocolFrame> send;                    // in order
        std::vector<speech::RecognitionResult> results;     // final phrases, in order
        std::optional<speech::CancellationDetails> cancel;  // the service reported an error
        int skipped_frames = 0;                             // unreadable frames, skipped
        bool turn_started = false;                          // turn.start of the current turn
        bool turn_ended = false;                            // turn.end of the current turn
        bool audio_started = false;                         // the turn's first audio went out
    };
    using IdSource = std::function<std::string()>;
    using PhraseSource = std::function<std::vector<std::string>()>;

    // `ids` and `timestamps` default to new_protocol_id and protocol_timestamp.
    RecognitionProtocol(std::size_t max_chunk_bytes, std::size_t max_replay_bytes,
                        IdSource ids = {}, IdSource timestamps = {});

    // A new run: no audio kept, no turn.
    void reset();
    // Words and names for the service to expect (speech.context), asked at every turn start so
    // that an edited list reaches the next turn; none or an empty list: no speech.context at
    // all, as before there was a list.
    void set_phrase_source(PhraseSource phrases) { phrases_ = std::move(phrases); }
    // A connection opened: speech.config, a new turn and the audio not yet covered.
    Outcome connected();
    // The connection went, and its turn with it.
    void disconnected();
    // Captured audio: kept for replay, and sent while a turn is open.
    Outcome add_audio(std::string_view pcm);
    // The end of the audio (stop): what is left, then the empty audio message. A turn.end
    // afterwards opens no new turn.
    Outcome end_audio();
    // One text frame from the service.
    Outcome receive_text(std::string_view frame);

    bool connection_open() const { return open_; }
    bool turn_open() const { return turn_active_; }
    const std::string& request_id() const { return request_id_; }
    std::int64_t kept_bytes() const { return static_cast<std::int64_t>(buffer_.size()); }
    std::int64_t kept_from() const { return buffer_start_; }

  private:
    void _begin_turn(Outcome& out);
    void _flush(Outcome& out);
    void _phrase(const std::string& body, Outcome& out);
    std::string _audio_message(std::string_view body, bool wav_header);

    std::size_t max_chunk_bytes_;
    std::size_t max_replay_bytes_;
    IdSource ids_;
    IdSource timestamps_;
    PhraseSource phrases_;

    std::string buffer_;  // audio from buffer_start_ on, not yet covered by a final phrase
    std::int64_t buffer_start_ = 0;

    bool open_ = false;
    std::string request_id_;
    bool fresh_request_id_ = false;
    std::int64_t turn_base_ = 0;  // where the current turn's audio begins
    std::int64_t sent_pos_ = 0;   // up to where audio went out in this turn
    bool turn_active_ = false;
    bool turn_started_ = false;
    bool audio_sent_in_turn_ = false;
    bool ending_ = false;
    bool end_sent_ = false;
};

}  // namespace zuxa::azure
