/*
 * Plays a speech recognition service on a local WebSocket port: it checks the client's messages
 * against the protocol and answers from a script. A private thread runs the sockets and the turn
 * logic, while the public methods copy results out under one mutex. A connection passes from
 * on_new_tcp to on_tcp_data, which judges the upgrade request, and then its messages reach on_text
 * and on_binary. A turn runs from a WAV header through audio chunks to an empty message, and the
 * amount of audio received decides when phrases, early turn ends and planned closes go out. A
 * QCoreApplication must exist before the service is built.
 */
#include "fakes/fake_speech_service.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "fakes/raw_web_socket.h"
#include "speech/azure/speech_message.h"
#include "speech/azure/wav_audio.h"

namespace zuxa::fakes {

using azure::SpeechMessage;
using json = nlohmann::json;

namespace {

// 16000 samples a second of two bytes, the one audio format a turn's WAV header may announce.
constexpr std::int64_t BYTES_PER_SECOND = 32000;
constexpr std::int64_t TICKS_PER_BYTE_DEN = 32000;  // ticks = bytes * 10^7 / 32000

// Offsets and durations go out in ticks of 100 ns. Multiplying before dividing keeps short lengths
// exact: 3200 bytes, a tenth of a second, give 1'000'000 ticks, where dividing first would give 0.
std::int64_t to_ticks(std::int64_t bytes) {
    return bytes * 10'000'000 / TICKS_PER_BYTE_DEN;
}

// Clears the lowest bit so that a position falls on a whole 16-bit sample: 1.5 s gives 48000, and
// 0.0001 s gives 3.2, cut to 3 and then to 2.
std::int64_t seconds_to_bytes(double s) {
    return static_cast<std::int64_t>(s * BYTES_PER_SECOND) & ~std::int64_t{1};
}

// The fallback text for a refused upgrade, used when the connection's plan gives no reason of its
// own.
const char* reason_phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Checks the shape alone: a UTC time with one to seven fraction digits.
// 2024-01-02T03:04:05.1234567Z passes, and the same time without a fraction fails.
bool valid_timestamp(const std::string& ts) {
    static const std::regex re(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{1,7}Z$)");
    return std::regex_match(ts, re);
}

std::string lower(std::string s) {
    // The cast matters for bytes above 127, such as those of UTF-8 letters: std::tolower is
    // undefined for a negative char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A member of a speech.context object by the name the public SDK uses today ("groups") or
// the capitalised one its earlier versions sent ("Groups"); the service takes both.
const json* member(const json& object, const std::string& name) {
    // The result points into `object`, so it is valid as long as that value lives. A value that is
    // not an object counts as lacking the member, which lets callers chain lookups without
    // checking first.
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(name); it != object.end()) return &*it;
    std::string capitalised = name;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (auto it = object.find(capitalised); it != object.end()) return &*it;
    return nullptr;
}

// The phrases of a speech.context's dynamic grammar ("dgi"), or what is wrong with its shape.
std::string read_phrase_list(const json& context, std::vector<std::string>& phrases) {
    // An empty result means success, also when the context has no dynamic grammar. On an error,
    // phrases read so far stay in `phrases`; the caller then drops the whole context.
    const json* dgi = member(context, "dgi");
    if (!dgi) return {};
    const json* groups = member(*dgi, "groups");
    if (!groups || !groups->is_array()) return "dgi without a list of groups";
    for (const json& group : *groups) {
        const json* type = member(group, "type");
        const json* items = member(group, "items");
        if (!type || !type->is_string()) return "dgi group without a type";
        if (!items || !items->is_array()) return "dgi group without a list of items";
        // Groups of another type still need a type and a list of items, but their items are not
        // looked at.
        if (type->get<std::string>() != "Generic") continue;
        for (const json& item : *items) {
            const json* text = member(item, "text");
            if (!text || !text->is_string() || text->get<std::string>().empty())
                return "Generic dgi item without a text";
            phrases.push_back(text->get<std::string>());
        }
    }
    return {};
}

}  // namespace

std::string fake_speech_marker_text(int number) {
    return "Phrase " + std::to_string(number) + ".";
}

// A bare list is short for an object with nothing but "phrases". Missing fields keep the defaults
// given here or in the structs. Text that is not JSON, or is neither list nor object, throws
// std::runtime_error; a value of the wrong type throws the JSON library's own exception.
FakeSpeechScript FakeSpeechScript::from_json(const std::string& text) {
    FakeSpeechScript script;
    json doc;
    try {
        doc = json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("script is not valid JSON: ") + e.what());
    }
    // Points into `doc`, or is null when an object has no "phrases"; the script then holds no
    // phrases.
    const json* phrases = &doc;
    if (doc.is_object()) {
        phrases = doc.contains("phrases") ? &doc["phrases"] : nullptr;
        if (doc.contains("key")) script.expected_key = doc["key"].get<std::string>();
        script.phrase_delay_ms = doc.value("phrase_delay_ms", 0);
        script.odd_frames = doc.value("odd_frames", false);
        script.marker_phrases = doc.value("marker_phrases", false);
        if (doc.contains("connections")) {
            for (const auto& c : doc["connections"]) {
                FakeSpeechConnectionPlan plan;
                plan.http_status = c.value("http_status", 0);
                plan.hang_upgrade = c.value("hang_upgrade", false);
                plan.silent = c.value("silent", false);
                plan.answer_pings = c.value("answer_pings", true);
                plan.close_code = c.value("close_code", 0);
                plan.close_reason = c.value("close_reason", std::string());
                plan.drop_connection = c.value("drop_connection", false);
                plan.ignore_end_of_audio = c.value("ignore_end_of_audio", false);
                plan.http_reason = c.value("http_reason", std::string());
                if (c.contains("http_headers")) {
                    for (const auto& [name, value] : c["http_headers"].items())
                        plan.http_headers[name] = value.get<std::string>();
                }
                if (c.contains("close_after_bytes"))
                    plan.close_after_bytes = c["close_after_bytes"];
                // Read after close_after_bytes, so the seconds win when both are given. This is a
                // length of audio, not time on the clock: 2 seconds mean 64000 bytes received.
                if (c.contains("close_after_audio_seconds")) {
                    plan.close_after_bytes = seconds_to_bytes(c["close_after_audio_seconds"]);
                }
                // Time on the clock since the upgrade, whatever audio came: 2.5 becomes 2500 ms.
                if (c.contains("close_after_seconds")) {
                    plan.close_after_ms =
                        static_cast<int>(c["close_after_seconds"].get<double>() * 1000);
                }
                if (c.contains("turn_end_after_seconds")) {
                    plan.turn_end_after_bytes = seconds_to_bytes(c["turn_end_after_seconds"]);
                }
                // Here the order is the other way round: with both given, the byte count replaces
                // the seconds.
                if (c.contains("turn_end_after_bytes"))
                    plan.turn_end_after_bytes = c["turn_end_after_bytes"];
                script.connections.push_back(plan);
            }
        }
    } else if (!doc.is_array()) {
        throw std::runtime_error("script must be a JSON list of phrases or an object");
    }
    if (phrases != nullptr) {
        for (const auto& p : *phrases) {
            FakeSpeechPhrase phrase;
            phrase.text = p.value("text", std::string());
            if (p.contains("at_bytes")) phrase.at_bytes = p["at_bytes"];
            // Seconds replace bytes when a phrase has both; 1.5 becomes position 48000. The same
            // holds for the start below.
            if (p.contains("at_seconds")) phrase.at_bytes = seconds_to_bytes(p["at_seconds"]);
            if (p.contains("start_bytes")) phrase.start_bytes = p["start_bytes"];
            if (p.contains("start_seconds"))
                phrase.start_bytes = seconds_to_bytes(p["start_seconds"]);
            phrase.status = p.value("status", std::string("Success"));
            phrase.hypothesis = p.value("hypothesis", true);
            phrase.on_end_of_audio = p.value("on_end_of_audio", false);
            script.phrases.push_back(phrase);
        }
    }
    return script;
}

// Everything below runs on the fake's own thread, except the locked accessors.
struct FakeSpeechService::Impl {
    // Working state of one connection, touched on the fake's thread. Timers and socket handlers
    // hold it by shared_ptr, so it stays valid when they run after the socket has gone. What tests
    // may read is kept apart, in `records` at the same index.
    struct Live {
        int index = 0;
        FakeSpeechConnectionPlan plan;
        std::unique_ptr<RawWebSocket> socket;
        std::int64_t bytes_on_connection = 0;
        // Request ids of the turns begun on this connection, the current one included. They tell a
        // late chunk of an old turn from the start of a new one.
        std::set<std::string> used_ids;
        std::string current_id;
        bool turn_open = false;     // a turn whose turn.end was not sent yet
        bool turn_started = false;  // turn.start sent
        bool messages_seen = false;
        // The planned early turn end happens once per connection; later turns run on normally.
        bool first_turn_end_done = false;
        // Set when the fake closes or the connection has ended. Messages that still arrive are
        // then ignored and nothing more is sent.
        bool closing = false;
        // Marker hearing: the run of equal samples being read in the current turn.
        int run_value = 0;
        std::int64_t run_length = 0;
        std::int64_t run_start = 0;  // in samples from the turn's start
        std::int64_t samples = 0;    // of the current turn
    };

    // Guards the fields from here to `attempts`. It is not recursive: emit_event, violation,
    // close, send_text and position lock it themselves and must be called without it held.
    mutable std::mutex mutex;
    FakeSpeechScript script;
    EventLog event_log;
    std::vector<FakeSpeechConnection> records;
    std::vector<std::string> violations;
    std::vector<std::string> sent;
    std::vector<std::chrono::steady_clock::time_point> sent_times;
    std::int64_t audio_bytes = 0;
    int attempts = 0;

    // Timeline (fake thread only, guarded by mutex where read from outside).
    std::int64_t covered = 0;  // end of the last phrase sent
    // One index for the whole service, not per connection, so a client that reconnects goes on
    // with the script where it stopped.
    std::size_t next_phrase = 0;

    QThread thread;
    // Lives on the fake's thread, owns the TCP server and is the context of the timers, so
    // deleting it also cancels those still pending.
    QObject* context = nullptr;
    QTcpServer* tcp = nullptr;
    std::vector<std::shared_ptr<Live>> lives;  // every connection, for the fake's lifetime
    int port = 0;

    // False before the upgrade, when there is no WebSocket yet, and again after the disconnect has
    // removed it.
    static bool is_open(const std::shared_ptr<Live>& live) {
        return live->socket && live->socket->open();
    }

    void emit_event(const json& event) {
        EventLog log;
        {
            // The callback is copied under the lock and called outside it, so it may use the
            // public accessors without a deadlock. It runs on the fake's thread.
            std::lock_guard lock(mutex);
            log = event_log;
        }
        if (log) log(event.dump());
    }

    // Records a breach of the protocol. With close code 0 the connection goes on, as for a
    // speech.config sent twice; another code also closes it, with `what` as the reason.
    void violation(const std::shared_ptr<Live>& live, const std::string& what, int close_code) {
        {
            std::lock_guard lock(mutex);
            violations.push_back("connection " + std::to_string(live->index) + ": " + what);
        }
        emit_event({{"event", "violation"}, {"connection", live->index}, {"what", what}});
        if (close_code != 0) close(live, close_code, what);
    }

    // A close frame with `code`, or with drop the TCP connection ends without one.
    void close(const std::shared_ptr<Live>& live, int code, const std::string& reason,
               bool drop = false) {
        // The first close wins, so a violation followed by a planned close sends one close frame.
        if (live->closing || !is_open(live)) return;
        // Set before the socket is touched, so that the handlers for the close frame and the
        // disconnect do not put this close down to the client.
        live->closing = true;
        {
            std::lock_guard lock(mutex);
            auto& r = records[static_cast<std::size_t>(live->index)];
            r.close_code_sent = drop ? 0 : code;
            r.dropped = drop;
        }
        emit_event(
            {{"event", drop ? "drop" : "close"}, {"connection", live->index}, {"code", code}});
        if (drop) {
            live->socket->drop();
        } else {
            live->socket->close(code, QByteArray::fromStdString(reason));
        }
    }

    void close_as_planned(const std::shared_ptr<Live>& live) {
        close(live, live->plan.close_code, live->plan.close_reason, live->plan.drop_connection);
    }

    void send_text(const std::shared_ptr<Live>& live, const std::string& path,
                   const std::string& body, bool json_body = true) {
        // Sending after the end is silently skipped, which spares callers such as end_turn a check
        // of their own.
        if (!is_open(live) || live->closing) return;
        bool odd;
        {
            std::lock_guard lock(mutex);
            odd = script.odd_frames;
        }
        std::string msg;
        // A frame built by hand to try the client's parser: header names and path in other letter
        // case, and a header line without a colon. "speech.phrase" goes out as "PATH:
        // SPEECH.PHRASE".
        if (odd) {
            std::string upper_path = path;
            for (auto& c : upper_path)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            msg = "PATH: " + upper_path + "\r\nX-RequestId: " + live->current_id +
                  "\r\nthis header line has no colon\r\n";
            if (json_body) msg += "Content-Type: application/json; charset=utf-8\r\n";
            if (!body.empty()) msg += "\r\n" + body;  // a header-only message ends here
        } else if (json_body) {
            msg = SpeechMessage::encode_text({{"Path", path},
                                              {"X-RequestId", live->current_id},
                                              {"Content-Type", "application/json; charset=utf-8"}},
                                             body);
        } else {
            msg = SpeechMessage::encode_text({{"Path", path}, {"X-RequestId", live->current_id}},
                                             body);
        }
        live->socket->send_text(QByteArray::fromStdString(msg));
    }

    void send_unreadable(const std::shared_ptr<Live>& live) {
        if (is_open(live) && !live->closing) live->socket->send_text("no headers in this frame");
    }

    // Call with the mutex held and after the connection's first turn has begun: back() on an empty
    // list is undefined.
    FakeSpeechTurn& turn(const std::shared_ptr<Live>& live) {
        return records[static_cast<std::size_t>(live->index)].turns.back();
    }

    // Where the turn's audio stands on the script's timeline, which runs on across turns and
    // connections. A turn that began at 48000 and has received 16000 bytes stands at 64000.
    std::int64_t position(const std::shared_ptr<Live>& live) {
        std::lock_guard lock(mutex);
        const auto& t = turn(live);
        return t.global_start + t.bytes;
    }

    // Positions are on the script's timeline, but the client gets offsets from the start of its
    // turn. In a turn that began at 32000, a phrase starting at 40000 and ending at 80000 has
    // offset 8000 bytes, or 2'500'000 ticks, and duration 40000 bytes, or 12'500'000 ticks.
    void send_phrase(const std::shared_ptr<Live>& live, const FakeSpeechPhrase& phrase,
                     std::int64_t at) {
        std::int64_t base;
        {
            std::lock_guard lock(mutex);
            base = turn(live).global_start;
        }
        // A phrase without a start of its own begins where the last one ended. The lower bound
        // `base` keeps the offset from going negative in a turn that began later.
        const std::int64_t start =
            std::max(phrase.start_bytes >= 0 ? phrase.start_bytes : covered, base);
        // Keeps the duration at zero or more when the script puts the start after the end.
        const std::int64_t end = std::max(at, start);
        if (phrase.hypothesis && phrase.status == "Success") {
            send_text(live, "speech.hypothesis",
                      json{{"Text", lower(phrase.text)},
                           {"Offset", to_ticks(start - base)},
                           {"Duration", to_ticks(end - start)}}
                          .dump());
        }
        json body{{"RecognitionStatus", phrase.status},
                  {"Offset", to_ticks(start - base)},
                  {"Duration", to_ticks(end - start)}};
        // Results with another status carry no text, and above they get no hypothesis either.
        if (phrase.status == "Success") body["DisplayText"] = phrase.text;
        bool odd;
        {
            std::lock_guard lock(mutex);
            odd = script.odd_frames;
        }
        // An unreadable frame just before the phrase shows whether the client skips it and still
        // takes the phrase.
        if (odd) send_unreadable(live);
        send_text(live, "speech.phrase", body.dump());
        // The next turn's audio is counted from here, so this decides which later phrases are due
        // after a reconnect. It does not move back.
        covered = std::max(covered, end);
        {
            std::lock_guard lock(mutex);
            sent.push_back(phrase.text);
            sent_times.push_back(std::chrono::steady_clock::now());
        }
        emit_event({{"event", "phrase"},
                    {"connection", live->index},
                    {"text", phrase.text},
                    {"status", phrase.status},
                    {"start_bytes", start},
                    {"end_bytes", end}});
    }

    // Sends the phrases whose position the audio has reached.
    void send_due_phrases(const std::shared_ptr<Live>& live) {
        const std::int64_t pos = position(live);
        FakeSpeechScript s;
        {
            std::lock_guard lock(mutex);
            // A copy, because send_phrase takes the mutex itself and the loop cannot hold it.
            s = script;
        }
        // Stops at the first phrase not yet due, so script order holds even if a later phrase has
        // a smaller position. One marked on_end_of_audio also holds back those after it.
        while (next_phrase < s.phrases.size() && !s.phrases[next_phrase].on_end_of_audio &&
               s.phrases[next_phrase].at_bytes <= pos) {
            // The index moves on before the delay starts; otherwise the next audio chunk would
            // schedule the same phrase again.
            const FakeSpeechPhrase phrase = s.phrases[next_phrase++];
            if (s.phrase_delay_ms > 0) {
                QTimer::singleShot(s.phrase_delay_ms, context, [this, live, phrase] {
                    // If the connection has gone by now, the phrase is not sent, and the index is
                    // already past it.
                    if (is_open(live)) send_phrase(live, phrase, phrase.at_bytes);
                });
            } else {
                send_phrase(live, phrase, phrase.at_bytes);
            }
        }
    }

    // Recognises what the audio says, whichever turn or connection carries it: a replayed
    // marker is heard again, as the service hears replayed speech again.
    void hear_markers(const std::shared_ptr<Live>& live, const std::string& pcm) {
        // Looks for runs of one repeated sample value, the markers a test puts in its audio. The
        // run is kept in `live`, since a marker may be spread over several chunks. Samples are
        // 16-bit, low byte first.
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
            const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[i]) |
                                                     (static_cast<unsigned char>(pcm[i + 1]) << 8));
            // Zeros do not build up a run, so silence cannot be taken for a marker however long it
            // lasts.
            if (v == live->run_value && v != 0) {
                ++live->run_length;
            } else {
                // A run is judged when a different sample follows, so a marker is reported after
                // its end, once. The value carries the number: a long enough run of
                // FAKE_SPEECH_MARKER_BASE + 3 gives "Phrase 3.".
                if (live->run_value > FAKE_SPEECH_MARKER_BASE &&
                    live->run_length >= FAKE_SPEECH_MARKER_MIN_SAMPLES) {
                    send_marker_phrase(live, live->run_value - FAKE_SPEECH_MARKER_BASE,
                                       live->run_start, live->samples);
                }
                live->run_value = v;
                live->run_length = 1;
                live->run_start = live->samples;
            }
            ++live->samples;
        }
    }

    void send_marker_phrase(const std::shared_ptr<Live>& live, int number,
                            std::int64_t start_sample, std::int64_t end_sample) {
        // Unlike send_phrase, positions here count from the turn's start, so no base is
        // subtracted, and `covered` stays as it is. A marker on samples 16000 to 20000 covers
        // bytes 32000 to 40000; the utterance then starts at 16000, giving offset 5'000'000 ticks
        // and duration 7'500'000.
        const std::string text = fake_speech_marker_text(number);
        // The utterance begins half a second before its marker and ends with it.
        const std::int64_t start =
            std::max<std::int64_t>(0, 2 * start_sample - BYTES_PER_SECOND / 2);
        const std::int64_t end = 2 * end_sample;
        send_text(live, "speech.hypothesis",
                  json{{"Text", lower(text)},
                       {"Offset", to_ticks(start)},
                       {"Duration", to_ticks(end - start)}}
                      .dump());
        send_text(live, "speech.phrase",
                  json{{"RecognitionStatus", "Success"},
                       {"DisplayText", text},
                       {"Offset", to_ticks(start)},
                       {"Duration", to_ticks(end - start)}}
                      .dump());
        {
            std::lock_guard lock(mutex);
            sent.push_back(text);
            sent_times.push_back(std::chrono::steady_clock::now());
        }
        emit_event({{"event", "phrase"}, {"connection", live->index}, {"text", text}});
    }

    void end_turn(const std::shared_ptr<Live>& live) {
        // An early end and the end of the audio can both lead here; this check keeps the turn to
        // one turn.end.
        if (!live->turn_open) return;
        send_text(live, "turn.end", "", false);
        // From now on late audio under this id is dropped, and a new request id may begin the next
        // turn.
        live->turn_open = false;
        {
            std::lock_guard lock(mutex);
            turn(live).turn_end_sent = true;
        }
        emit_event({{"event", "turn.end"}, {"connection", live->index}});
    }

    void on_end_of_audio(const std::shared_ptr<Live>& live) {
        {
            std::lock_guard lock(mutex);
            // Set before the plan is looked at, so audio sent after the end is reported even where
            // the plan leaves the turn unended.
            turn(live).end_of_audio = true;
        }
        emit_event({{"event", "end_of_audio"}, {"connection", live->index}});
        if (live->plan.silent || live->plan.ignore_end_of_audio) return;
        // Finish the utterance in flight a little later, as the service does, then end the turn.
        QTimer::singleShot(100, context, [this, live] {
            // The client may have left during the delay.
            if (!is_open(live)) return;
            FakeSpeechScript s;
            {
                std::lock_guard lock(mutex);
                s = script;
            }
            const std::int64_t pos = position(live);
            // Sends what is due by position and the phrases kept for the end of the audio, in
            // script order. Those kept for the end get the final position as their end; the first
            // phrase that lies beyond the received audio stops the loop.
            while (next_phrase < s.phrases.size()) {
                const FakeSpeechPhrase phrase = s.phrases[next_phrase];
                if (!phrase.on_end_of_audio && phrase.at_bytes > pos) break;
                ++next_phrase;
                send_phrase(live, phrase, phrase.on_end_of_audio ? pos : phrase.at_bytes);
            }
            end_turn(live);
        });
    }

    // Handles a turn's audio. The envelope is checked first (path, id, timestamp), then the order
    // of messages, and last the audio itself. Errors of format close with 1007, errors of order or
    // naming with 1002.
    void on_binary(const std::shared_ptr<Live>& live, const QByteArray& data) {
        if (live->closing) return;
        const auto msg =
            SpeechMessage::parse_binary(std::string_view(data.constData(), data.size()));
        if (!msg) return violation(live, "binary message with a bad header-length prefix", 1007);
        if (msg->path() != "audio")
            return violation(live, "binary message with path '" + msg->path() + "'", 1002);
        const std::string id = msg->request_id();
        if (!azure::is_protocol_id(id)) {
            return violation(live, "X-RequestId '" + id + "' is not a UUID without dashes", 1002);
        }
        if (!valid_timestamp(msg->header("x-timestamp"))) {
            return violation(live, "bad X-Timestamp '" + msg->header("x-timestamp") + "'", 1002);
        }
        bool speech_config;
        {
            std::lock_guard lock(mutex);
            speech_config = records[static_cast<std::size_t>(live->index)].speech_config;
        }
        if (!speech_config) return violation(live, "audio before speech.config", 1002);
        // An id other than the current one is either a leftover from an earlier turn or the start
        // of a new turn, which has to be a bare WAV header.
        if (id != live->current_id) {
            if (live->used_ids.count(id) != 0) {
                // Audio still in flight for a turn that ended is dropped; a new turn may not reuse
                // it.
                if (msg->body.size() >= 4 && msg->body.compare(0, 4, "RIFF") == 0) {
                    return violation(live, "request id " + id + " reused", 1002);
                }
                return;
            }
            // The client has to wait for turn.end before it opens another turn on the same
            // connection.
            if (live->turn_open) {
                return violation(live, "new request id while the turn was still open", 1002);
            }
            const auto wav = azure::WavAudio::parse(msg->body);
            // Exactly 44 bytes means the header comes alone, with no samples after it; the chunks
            // that follow hold raw PCM.
            if (msg->body.size() != 44 || !wav || wav->sample_rate != 16000 || wav->channels != 1 ||
                wav->bits_per_sample != 16 || msg->header("content-type") != "audio/x-wav") {
                return violation(live, "a turn did not start with a 16 kHz 16-bit mono WAV header",
                                 1007);
            }
            live->used_ids.insert(id);
            live->current_id = id;
            // Marker positions count from the turn's start, so the run and the sample count begin
            // anew.
            live->run_value = 0;
            live->run_length = 0;
            live->samples = 0;
            live->turn_open = true;
            live->turn_started = false;
            FakeSpeechTurn t;
            t.request_id = id;
            // The new audio is taken to continue from the end of the last phrase sent, not from
            // the last byte received. If the old turn had reached 96000 but its last phrase ended
            // at 80000, the first new sample counts as 80000: the client is expected to send the
            // unanswered part again.
            t.global_start = covered;
            {
                std::lock_guard lock(mutex);
                records[static_cast<std::size_t>(live->index)].turns.push_back(t);
            }
            emit_event({{"event", "turn"},
                        {"connection", live->index},
                        {"request_id", id},
                        {"global_start", covered}});
            return;
        }
        if (!live->turn_open) return;  // after turn.end: dropped
        bool ended;
        {
            std::lock_guard lock(mutex);
            ended = turn(live).end_of_audio;
        }
        if (ended) return violation(live, "audio after the end of the audio", 1002);
        // An audio message with an empty body is the client's mark for the end of its audio.
        if (msg->body.empty()) return on_end_of_audio(live);
        // 8192 bytes are 0.256 seconds of audio.
        if (msg->body.size() > 8192) {
            return violation(live, "audio chunk of " + std::to_string(msg->body.size()) + " bytes",
                             1007);
        }
        if (msg->body.size() % 2 != 0) return violation(live, "audio chunk of an odd size", 1007);
        const auto n = static_cast<std::int64_t>(msg->body.size());
        {
            std::lock_guard lock(mutex);
            auto& t = turn(live);
            // Keeping the samples is optional; the byte and chunk counts are kept either way.
            if (script.record_audio) t.audio += msg->body;
            t.bytes += n;
            t.chunks += 1;
            audio_bytes += n;
        }
        // Adds up over the connection's turns, unlike the turn's own count, because the planned
        // close is measured per connection.
        live->bytes_on_connection += n;
        // A silent connection still has its audio recorded and counted, but gets no turn.start or
        // phrases, and its closes and turn ends by byte count do not happen either.
        if (live->plan.silent) return;
        // turn.start waits for the first real audio; the WAV header alone does not bring it.
        if (!live->turn_started) {
            live->turn_started = true;
            send_text(live, "turn.start", R"({"context":{"serviceTag":"fake"}})");
        }
        bool markers;
        {
            std::lock_guard lock(mutex);
            markers = script.marker_phrases;
        }
        // With marker phrases on, chunks are answered by what the samples say, and the script's
        // positions are not consulted here.
        if (markers) {
            hear_markers(live, msg->body);
        } else {
            send_due_phrases(live);
        }
        // Checked after the phrases, so those due in this chunk go out before the close. A limit
        // of 0 closes at the first chunk, a negative one turns this off, and without a close code
        // or a drop nothing happens.
        if ((live->plan.close_code != 0 || live->plan.drop_connection) &&
            live->plan.close_after_bytes >= 0 &&
            live->bytes_on_connection >= live->plan.close_after_bytes) {
            return close_as_planned(live);
        }
        // Ends the turn before the client has finished, as measured by this turn's own bytes.
        if (live->plan.turn_end_after_bytes >= 0 && !live->first_turn_end_done) {
            std::int64_t in_turn;
            {
                std::lock_guard lock(mutex);
                in_turn = turn(live).bytes;
            }
            if (in_turn >= live->plan.turn_end_after_bytes) {
                live->first_turn_end_done = true;
                end_turn(live);
            }
        }
    }

    void on_text(const std::shared_ptr<Live>& live, const QByteArray& text) {
        if (live->closing) return;
        const auto msg = SpeechMessage::parse_text(std::string_view(text.constData(), text.size()));
        if (!msg) return violation(live, "text message without a header separator", 1007);
        const std::string path = msg->path();
        if (path.empty()) return violation(live, "text message without a Path", 1002);
        const std::string id = msg->request_id();
        // A missing id is accepted here; on_speech_context, which needs one, refuses it itself.
        if (!id.empty() && !azure::is_protocol_id(id)) {
            return violation(live, "X-RequestId '" + id + "' is not a UUID without dashes", 1002);
        }
        if (!valid_timestamp(msg->header("x-timestamp"))) {
            return violation(live, "bad X-Timestamp '" + msg->header("x-timestamp") + "'", 1002);
        }
        // The settings are stored before they are checked, so tests can read a faulty body too,
        // and a second one replaces the first.
        if (path == "speech.config") {
            bool already;
            {
                std::lock_guard lock(mutex);
                auto& r = records[static_cast<std::size_t>(live->index)];
                already = r.speech_config;
                r.speech_config = true;
                r.speech_config_body = msg->body;
            }
            if (already) return violation(live, "speech.config sent twice", 0);
            if (!json::accept(msg->body))
                return violation(live, "speech.config body is not JSON", 1007);
            // A prefix match, so that a charset parameter after the type is accepted.
            if (lower(msg->header("content-type")).rfind("application/json", 0) != 0) {
                return violation(live, "speech.config without Content-Type application/json", 0);
            }
            return;
        }
        if (path == "speech.context") return on_speech_context(live, *msg);
        if (path == "telemetry") return;
        violation(live, "unknown message path '" + path + "'", 0);
    }

    // A turn's settings: sent under the request id of a turn still to come, before its audio.
    void on_speech_context(const std::shared_ptr<Live>& live, const SpeechMessage& msg) {
        FakeSpeechContext context;
        context.request_id = msg.request_id();
        context.body = msg.body;
        if (context.request_id.empty())
            return violation(live, "speech.context without an X-RequestId", 1002);
        // Compared with the ids of turns already begun: the settings have to come before the
        // turn's WAV header.
        if (live->used_ids.count(context.request_id) != 0)
            return violation(live, "speech.context after its turn's audio began", 0);
        if (lower(msg.header("content-type")).rfind("application/json", 0) != 0)
            return violation(live, "speech.context without Content-Type application/json", 0);
        // Parsing with exceptions off gives a discarded value for bad JSON, which the object check
        // below refuses as well.
        const json body = json::parse(msg.body, nullptr, false);
        if (!body.is_object())
            return violation(live, "speech.context body is not a JSON object", 1007);
        if (const std::string wrong = read_phrase_list(body, context.phrases); !wrong.empty())
            return violation(live, "speech.context: " + wrong, 0);
        {
            std::lock_guard lock(mutex);
            // Kept with the connection, not the turn, since the turn does not exist yet; the
            // request id ties the two together.
            records[static_cast<std::size_t>(live->index)].contexts.push_back(context);
        }
        emit_event({{"event", "speech.context"},
                    {"connection", live->index},
                    {"request_id", context.request_id},
                    {"phrases", context.phrases}});
    }

    // The upgrade request, answered by hand like everything after it.
    void on_tcp_data(QTcpSocket* socket, const std::shared_ptr<Live>& live, bool* handled) {
        if (*handled) return;
        // Peeking leaves the bytes in the socket, so a request head that arrives in pieces is seen
        // whole on a later call.
        const QByteArray head = socket->peek(64 * 1024);
        const auto end = head.indexOf("\r\n\r\n");
        if (end < 0) return;
        *handled = true;
        // The WebSocket takes over the reading, so this handler must not see later data. The next
        // line removes just the head, and bytes the client sent right behind it stay for the
        // WebSocket.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        socket->read(end + 4);
        const QList<QByteArray> lines = head.left(end).split('\n');
        std::string target;
        std::map<std::string, std::string> headers;
        for (int i = 0; i < lines.size(); ++i) {
            const std::string line = lines[i].trimmed().toStdString();
            if (i == 0) {
                const auto a = line.find(' ');
                const auto b = line.rfind(' ');
                // Takes what lies between the first and last space: "GET /a?b HTTP/1.1" gives
                // "/a?b".
                if (a != std::string::npos && b > a) target = line.substr(a + 1, b - a - 1);
                continue;
            }
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Names are stored in lower case because HTTP header names ignore case. If a header is
            // repeated, the last value stays.
            headers[lower(line.substr(0, colon))] = value;
        }
        FakeSpeechConnection record;
        const auto q = target.find('?');
        record.path = target.substr(0, q);
        record.query = q == std::string::npos ? "" : target.substr(q + 1);
        // A missing header reads as an empty string, which fails the id check below.
        record.connection_id = headers["x-connectionid"];
        std::string expected;
        {
            std::lock_guard lock(mutex);
            expected = script.expected_key;
        }
        const std::string key = headers["ocp-apim-subscription-key"];
        // With no expected key set, a key of any text will do, but it cannot be empty.
        record.key_ok = !key.empty() && (expected.empty() || key == expected);
        int status = live->plan.http_status;
        const bool key_in_url = !key.empty() && target.find(key) != std::string::npos;
        // A status from the plan goes first, and the checks are then skipped. If the checks run,
        // the first that fails decides: a wrong key gives 401 even on an unknown path. Status 0 at
        // the end means the upgrade goes ahead.
        if (status == 0) {
            if (!record.key_ok)
                status = 401;
            else if (key_in_url)
                status = 400;
            else if (!azure::is_protocol_id(record.connection_id))
                status = 400;
            else if (record.path != "/speech/recognition/conversation/cognitiveservices/v1")
                status = 404;
            else if (record.query.find("language=") == std::string::npos)
                status = 400;
            else if (lower(headers["upgrade"]) != "websocket" ||
                     headers["sec-websocket-key"].empty())
                status = 400;
        }
        {
            std::lock_guard lock(mutex);
            // Written directly because violation() would lock the mutex again. It is recorded even
            // when the plan sets the status.
            if (key_in_url) violations.push_back("the key appeared in the URL");
            record.refused_status = status;
            records[static_cast<std::size_t>(live->index)] = record;
        }
        emit_event({{"event", "connect"},
                    {"connection", live->index},
                    {"path", record.path},
                    {"query", record.query},
                    {"key_ok", record.key_ok},
                    {"status", status}});
        // The attempt is on record but gets no answer, so the client has to run into its own
        // timeout.
        if (live->plan.hang_upgrade) return;
        if (status != 0) {
            std::string reply =
                "HTTP/1.1 " + std::to_string(status) + " " +
                (live->plan.http_reason.empty() ? reason_phrase(status) : live->plan.http_reason) +
                "\r\n";
            for (const auto& [name, value] : live->plan.http_headers)
                reply += name + ": " + value + "\r\n";
            reply += "Content-Length: 0\r\nConnection: close\r\n\r\n";
            // Empties the input first: closing a TCP socket with unread data can reset the
            // connection, and the client might lose the reply.
            socket->readAll();
            socket->write(reply.data(), static_cast<qint64>(reply.size()));
            socket->disconnectFromHost();
            return;
        }
        {
            std::lock_guard lock(mutex);
            records[static_cast<std::size_t>(live->index)].upgraded = true;
        }
        // From here is_open() can be true. The handlers below hold `live`, which owns the socket;
        // the reset after a disconnect breaks that circle.
        live->socket = std::make_unique<RawWebSocket>(
            socket, QByteArray::fromStdString(headers["sec-websocket-key"]));
        live->socket->set_answer_pings(live->plan.answer_pings);
        live->socket->on_binary([this, live](const QByteArray& m) { on_binary(live, m); });
        live->socket->on_text([this, live](const QByteArray& m) { on_text(live, m); });
        live->socket->on_close_frame([this, live](int) {
            std::lock_guard lock(mutex);
            // A close frame that answers the fake's own close is not counted as the client
            // leaving.
            records[static_cast<std::size_t>(live->index)].client_closed = !live->closing;
        });
        live->socket->on_disconnected([this, live, socket] {
            {
                std::lock_guard lock(mutex);
                auto& r = records[static_cast<std::size_t>(live->index)];
                // Also counts a client that goes without a close frame, and keeps a true value set
                // by an earlier frame.
                r.client_closed = r.client_closed || !live->closing;
            }
            // Comes after the line that needs the old value; set earlier, it would hide that the
            // client left.
            live->closing = true;
            emit_event({{"event", "disconnected"}, {"connection", live->index}});
            socket->deleteLater();
            // Not from inside its own handler.
            QTimer::singleShot(0, context, [live] { live->socket.reset(); });
        });
        // The close by time starts counting at the upgrade and needs no audio, so it works on a
        // silent connection too.
        if ((live->plan.close_code != 0 || live->plan.drop_connection) &&
            live->plan.close_after_ms >= 0) {
            QTimer::singleShot(live->plan.close_after_ms, context, [this, live] {
                if (is_open(live)) close_as_planned(live);
            });
        }
    }

    void on_new_tcp() {
        while (QTcpSocket* socket = tcp->nextPendingConnection()) {
            auto live = std::make_shared<Live>();
            lives.push_back(live);
            {
                std::lock_guard lock(mutex);
                // Plans are given out by order of arrival: the third connection gets the third
                // plan, and those past the end of the list get the default one.
                live->index = attempts++;
                if (static_cast<std::size_t>(live->index) < script.connections.size()) {
                    live->plan = script.connections[static_cast<std::size_t>(live->index)];
                }
                // Added under the same lock as the counter, so `index` is a valid position in
                // `records` from the start.
                records.emplace_back();
            }
            auto handled = std::make_shared<bool>(false);
            QObject::connect(
                socket, &QTcpSocket::readyRead, context,
                [this, socket, live, handled] { on_tcp_data(socket, live, handled.get()); });
            // Frees a socket whose client left before its request head was complete; an upgraded
            // one is freed by its own disconnect handler.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, handled] {
                if (!*handled) socket->deleteLater();
            });
        }
    }
};

FakeSpeechService::FakeSpeechService(FakeSpeechScript script, int port)
    : impl_(std::make_unique<Impl>()) {
    if (QCoreApplication::instance() == nullptr) {
        throw std::runtime_error("FakeSpeechService needs a QCoreApplication");
    }
    impl_->script = std::move(script);
    impl_->thread.setObjectName(QStringLiteral("fake speech service"));
    // Has no parent, because Qt does not move an object with a parent to another thread.
    impl_->context = new QObject();
    impl_->context->moveToThread(&impl_->thread);
    impl_->thread.start();
    std::promise<int> listening;
    auto future = listening.get_future();
    Impl* impl = impl_.get();
    // Runs on the fake's thread, where the server and its sockets must be created. The references
    // stay valid because the constructor waits for the result.
    QMetaObject::invokeMethod(impl->context, [impl, port, &listening] {
        impl->tcp = new QTcpServer(impl->context);
        QObject::connect(impl->tcp, &QTcpServer::newConnection, impl->context,
                         [impl] { impl->on_new_tcp(); });
        if (!impl->tcp->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
            listening.set_value(-1);
            return;
        }
        // With port 0 the system chooses, so the real number is read back.
        listening.set_value(impl->tcp->serverPort());
    });
    impl_->port = future.get();
    if (impl_->port < 0) {
        // A constructor that throws does not get its destructor run, so the thread is wound up
        // here. Destroying a QThread that still runs would abort the program.
        QMetaObject::invokeMethod(
            impl->context, [impl] { delete impl->context; }, Qt::BlockingQueuedConnection);
        impl_->thread.quit();
        impl_->thread.wait();
        throw std::runtime_error("FakeSpeechService cannot listen on port " + std::to_string(port));
    }
}

FakeSpeechService::~FakeSpeechService() {
    Impl* impl = impl_.get();
    // Sockets must be deleted on the thread they live on, and the call blocks until that is done.
    // Destroying the service from its own thread, for example inside the event log callback, would
    // therefore deadlock.
    QMetaObject::invokeMethod(
        impl->context,
        [impl] {
            impl->lives.clear();
            delete impl->context;  // the server and every socket with it
            impl->context = nullptr;
        },
        Qt::BlockingQueuedConnection);
    impl_->thread.quit();
    impl_->thread.wait();
}

int FakeSpeechService::port() const {
    // Needs no lock: the constructor sets it before a caller can ask, and it does not change
    // afterwards.
    return impl_->port;
}
std::string FakeSpeechService::stt_host() const {
    return "ws://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeSpeechService::set_script(FakeSpeechScript script) {
    // Takes effect at the next read of the script. Connections already accepted keep the plan they
    // were given, and the phrase index and the timeline carry on from where they are.
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

void FakeSpeechService::set_event_log(EventLog log) {
    std::lock_guard lock(impl_->mutex);
    // Events before this call are not replayed. The old callback may still be running on the
    // fake's thread when this returns, because emit_event calls a copy.
    impl_->event_log = std::move(log);
}

std::vector<FakeSpeechConnection> FakeSpeechService::connections() const {
    std::lock_guard lock(impl_->mutex);
    // A copy of the state at this moment, recorded audio included; later changes do not show in
    // it.
    return impl_->records;
}

int FakeSpeechService::connection_attempts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->attempts;
}

std::vector<std::string> FakeSpeechService::violations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->violations;
}

std::vector<std::string> FakeSpeechService::phrases_sent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sent;
}

std::vector<std::chrono::steady_clock::time_point> FakeSpeechService::phrase_send_times() const {
    std::lock_guard lock(impl_->mutex);
    // Entry i belongs to entry i of phrases_sent(), since both are added under one lock. Between
    // the two calls more phrases may have been sent, so the lengths can differ.
    return impl_->sent_times;
}

std::int64_t FakeSpeechService::audio_bytes_received() const {
    std::lock_guard lock(impl_->mutex);
    // Adds up over the connections. WAV headers and chunks refused for their size are not counted.
    return impl_->audio_bytes;
}

}  // namespace zuxa::fakes
