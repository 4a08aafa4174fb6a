#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A stand-in for the speech service's recognition WebSocket on 127.0.0.1. It checks what the
// real service checks (key header, connection id, request ids without dashes, the WAV header,
// chunk sizes, the order of messages), records what it received, and answers as scripted.
//
// Audio positions are global byte offsets of 16 kHz 16-bit mono audio, as the client counts them:
// a new turn's audio starts where the last phrase sent ended (that is what the client replays
// from), so a phrase scripted at a position is sent once, whichever connection carries it.
namespace zuxa::fakes {

constexpr int FAKE_SPEECH_MARKER_BASE = 1000;
constexpr int FAKE_SPEECH_MARKER_MIN_SAMPLES = 160;
std::string fake_speech_marker_text(int number);  // "Phrase 7."

struct FakeSpeechPhrase {
    std::string text;
    std::int64_t at_bytes = 0;      // sent once the audio reached this position (its end)
    std::int64_t start_bytes = -1;  // where the utterance begins; -1: where the last one ended
    std::string status = "Success";
    bool hypothesis = true;        // a speech.hypothesis first
    bool on_end_of_audio = false;  // held back until the client ends its audio
};

// How the N-th connection attempt is answered (attempts beyond the list are accepted).
struct FakeSpeechConnectionPlan {
    int http_status = 0;        // refuse the upgrade with this HTTP status
    bool hang_upgrade = false;  // never answer the upgrade
    bool silent = false;        // accept, then never send anything (pings are still answered)
    bool answer_pings = true;   // false: no pong either, a connection stalled on the way
    int close_code = 0;         // close the WebSocket with this code (any code, on the wire) ...
    std::string close_reason;
    bool drop_connection = false;      // ... or end the TCP connection without a close
    bool ignore_end_of_audio = false;  // never answer the end of the audio
    std::string http_reason;           // the reason text of a refused upgrade
    std::map<std::string, std::string> http_headers;  // more header lines of a refused upgrade
    std::int64_t close_after_bytes = -1;     // ... after this much audio on this connection
    int close_after_ms = -1;                 // ... or this long after the upgrade
    std::int64_t turn_end_after_bytes = -1;  // end the first turn after this much of its audio
};

struct FakeSpeechScript {
    std::vector<FakeSpeechPhrase> phrases;
    std::vector<FakeSpeechConnectionPlan> connections;
    std::string expected_key;  // empty: any non-empty key
    int phrase_delay_ms = 0;   // between reaching a phrase's position and sending it
    bool record_audio = true;
    // Frames the public SDK reads but a strict parser may not: upper-case Path values, a header
    // line without a colon, a header-only turn.end without the blank line, and an unreadable
    // frame before every phrase.
    bool odd_frames = false;
    // Phrases are heard in the audio instead of taken from `phrases`: a run of at least
    // FAKE_SPEECH_MARKER_MIN_SAMPLES equal samples of value FAKE_SPEECH_MARKER_BASE + n is the
    // utterance fake_speech_marker_text(n), sent when the run ends. Replayed audio is heard again.
    bool marker_phrases = false;

    // A JSON list of phrases, or an object {"phrases": [...], "connections": [...], "key": ...}.
    // Phrases: {"text", "at_seconds" | "at_bytes", "start_seconds" | "start_bytes", "status",
    // "hypothesis", "on_end_of_audio"}; connections: the fields of FakeSpeechConnectionPlan
    // ("http_headers" an object of names and values), with "close_after_seconds" for
    // close_after_ms; top-level "odd_frames" and
    // "marker_phrases". Throws std::runtime_error.
    static FakeSpeechScript from_json(const std::string& json);
};

struct FakeSpeechTurn {
    std::string request_id;
    std::int64_t global_start = 0;  // where its audio lies in the client's timeline
    std::string audio;              // the PCM received (when recording)
    std::int64_t bytes = 0;
    bool end_of_audio = false;
    bool turn_end_sent = false;
    int chunks = 0;
};

// One speech.context the client sent, with the phrase list it carried.
struct FakeSpeechContext {
    std::string request_id;
    std::string body;
    std::vector<std::string> phrases;  // the texts of its "Generic" dgi groups, in order
};

struct FakeSpeechConnection {
    std::string path;
    std::string query;
    std::string connection_id;
    bool key_ok = false;
    int refused_status = 0;  // the HTTP status it was refused with, 0 when upgraded
    bool upgraded = false;
    bool speech_config = false;
    std::string speech_config_body;
    std::vector<FakeSpeechContext> contexts;  // in the order they came
    std::vector<FakeSpeechTurn> turns;
    int close_code_sent = 0;
    bool dropped = false;  // the fake ended the TCP connection without a close frame
    bool client_closed = false;
};

class FakeSpeechService {
  public:
    using EventLog = std::function<void(const std::string& json_line)>;

    // Listens on 127.0.0.1 at `port` (0: any free one). Needs a QCoreApplication; runs on its
    // own thread, so the caller's thread needs no event loop.
    explicit FakeSpeechService(FakeSpeechScript script = {}, int port = 0);
    ~FakeSpeechService();
    FakeSpeechService(const FakeSpeechService&) = delete;
    FakeSpeechService& operator=(const FakeSpeechService&) = delete;

    int port() const;
    std::string stt_host() const;  // ws://127.0.0.1:port

    void set_script(FakeSpeechScript script);
    void set_event_log(EventLog log);

    std::vector<FakeSpeechConnection> connections() const;
    int connection_attempts() const;
    std::vector<std::string> violations() const;
    std::vector<std::string> phrases_sent() const;
    // steady_clock time points at which each phrase went out (for latency figures).
    std::vector<std::chrono::steady_clock::time_point> phrase_send_times() const;
    std::int64_t audio_bytes_received() const;  // all turns, replays included

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zuxa::fakes
