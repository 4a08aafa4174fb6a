/*
 * Runs the message side of a speech recognition session without touching a socket: each event
 * returns an Outcome with the frames to send and what was learned. connected() sends the
 * configuration and begins a turn, add_audio() buffers and sends PCM, and receive_text() turns
 * phrases into results and begins the next turn when one ends. Positions are bytes counted from
 * the last reset(), with buffer_start_ as that of the first byte in buffer_. Sent audio stays in
 * buffer_ until a phrase covers it or the replay limit pushes it out, so a new turn or connection
 * can send it again.
 */
#include "speech/azure/recognition_protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <algorithm>

#include "shell/build_info.h"
#include "speech/azure/cancellation_mapping.h"
#include "speech/azure/speech_message.h"
#include "speech/azure/wav_audio.h"
#include "text/ascii.h"

namespace zuxa::azure {

namespace {

constexpr std::int64_t BYTES_PER_SECOND = 32000;  // 16 kHz, 16-bit, mono
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;

// Multiplies before dividing to keep the precision, then rounds down to a whole 2-byte sample:
// 15,000,000 ticks (1.5 s) give 48000 bytes, and 1000 ticks give 3, rounded to 2.
std::int64_t ticks_to_bytes(std::int64_t ticks) {
    return (ticks * BYTES_PER_SECOND / TICKS_PER_SECOND) & ~std::int64_t{1};
}
std::int64_t bytes_to_ticks(std::int64_t bytes) {
    return bytes * TICKS_PER_SECOND / BYTES_PER_SECOND;
}

// The source's rate, sample size and channel count must agree with BYTES_PER_SECOND and with the
// WAV header that _begin_turn sends.
std::string speech_config_body() {
    QJsonObject system{{QStringLiteral("name"), QStringLiteral("Zuxa")},
                       {QStringLiteral("version"), QStringLiteral(BUILD_VERSION)},
                       {QStringLiteral("build"), QStringLiteral("Qt")},
                       {QStringLiteral("lang"), QStringLiteral("C++")}};
    QJsonObject os{{QStringLiteral("platform"), QSysInfo::kernelType()},
                   {QStringLiteral("name"), QSysInfo::productType()},
                   {QStringLiteral("version"), QSysInfo::productVersion()}};
    QJsonObject source{{QStringLiteral("samplerate"), 16000},
                       {QStringLiteral("bitspersample"), 16},
                       {QStringLiteral("channelcount"), 1},
                       {QStringLiteral("type"), QStringLiteral("Microphones")},
                       {QStringLiteral("connectivity"), QStringLiteral("Unknown")},
                       {QStringLiteral("manufacturer"), QStringLiteral("Unknown")},
                       {QStringLiteral("model"), QStringLiteral("Unknown")}};
    QJsonObject context{{QStringLiteral("system"), system},
                        {QStringLiteral("os"), os},
                        {QStringLiteral("audio"), QJsonObject{{QStringLiteral("source"), source}}},
                        {QStringLiteral("recognition"), QStringLiteral("conversation")}};
    return QJsonDocument(QJsonObject{{QStringLiteral("context"), context}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// The phrase list the way the public SDK sends it (its DynamicGrammarBuilder): one group of
// type "Generic" in speech.context's "dgi", an item {"text"} per phrase.
std::string speech_context_body(const std::vector<std::string>& phrases) {
    QJsonArray items;
    for (const std::string& phrase : phrases)
        items.append(QJsonObject{{QStringLiteral("text"), QString::fromStdString(phrase)}});
    const QJsonObject group{{QStringLiteral("type"), QStringLiteral("Generic")},
                            {QStringLiteral("items"), items}};
    const QJsonObject dgi{{QStringLiteral("groups"), QJsonArray{group}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("dgi"), dgi}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

}  // namespace

// Both sizes are made even so that cuts fall between samples. The chunk size then lies in 2..8192:
// 10001 ends as 8192, and 0 or 1 as 2, since a chunk of 0 would keep _flush looping for ever. An
// empty id or timestamp source is replaced by the built-in one.
RecognitionProtocol::RecognitionProtocol(std::size_t max_chunk_bytes, std::size_t max_replay_bytes,
                                         IdSource ids, IdSource timestamps)
    : max_chunk_bytes_(std::clamp<std::size_t>(max_chunk_bytes & ~std::size_t{1}, 2, 8192)),
      max_replay_bytes_(max_replay_bytes & ~std::size_t{1}),
      ids_(ids ? std::move(ids) : IdSource(new_protocol_id)),
      timestamps_(timestamps ? std::move(timestamps) : IdSource(protocol_timestamp)) {}

// Starts the byte count again at 0 and lets add_audio() accept audio after an end_audio().
// sent_pos_ and turn_base_ need no reset, as _begin_turn sets both before anything is sent.
void RecognitionProtocol::reset() {
    disconnected();
    buffer_.clear();
    buffer_start_ = 0;
    request_id_.clear();
    ending_ = false;
}

RecognitionProtocol::Outcome RecognitionProtocol::connected() {
    Outcome out;
    open_ = true;
    request_id_ = ids_();
    fresh_request_id_ = true;
    // Once per connection, before any audio.
    out.send.push_back({false, SpeechMessage::encode_text({{"Path", "speech.config"},
                                                           {"X-RequestId", request_id_},
                                                           {"X-Timestamp", timestamps_()},
                                                           {"Content-Type", "application/json"}},
                                                          speech_config_body())});
    _begin_turn(out);
    return out;
}

// Keeps buffer_ and buffer_start_, so add_audio() can go on collecting while the connection is
// down and the next connected() sends what is held.
void RecognitionProtocol::disconnected() {
    open_ = false;
    turn_active_ = false;
    turn_started_ = false;
    end_sent_ = false;
}

RecognitionProtocol::Outcome RecognitionProtocol::add_audio(std::string_view pcm) {
    Outcome out;
    if (ending_) return out;
    buffer_.append(pcm);
    // The oldest audio goes first, and buffer_start_ moves along so that positions stay valid:
    // with a limit of 64000 and 67200 bytes held, 3200 are dropped. An excess of a single byte
    // stays, as dropping it would split a sample.
    if (buffer_.size() > max_replay_bytes_) {
        const std::size_t drop = (buffer_.size() - max_replay_bytes_) & ~std::size_t{1};
        buffer_.erase(0, drop);
        buffer_start_ += static_cast<std::int64_t>(drop);
        // When unsent audio was dropped, sending resumes at the oldest byte left; a sent_pos_
        // before buffer_start_ would give _flush a negative offset into the buffer.
        sent_pos_ = std::max(sent_pos_, buffer_start_);
    }
    _flush(out);
    return out;
}

RecognitionProtocol::Outcome RecognitionProtocol::end_audio() {
    Outcome out;
    // What is still unsent must go out before the end mark. end_sent_ then stops _flush for this
    // turn and keeps a second call from sending another mark.
    if (open_ && turn_active_ && !end_sent_) {
        _flush(out);
        // An empty audio message ends the audio; the service then finishes the turn.
        out.send.push_back({true, _audio_message({}, false)});
        end_sent_ = true;
    }
    // From here on add_audio() ignores its input and a turn.end begins no further turn.
    ending_ = true;
    return out;
}

RecognitionProtocol::Outcome RecognitionProtocol::receive_text(std::string_view frame) {
    Outcome out;
    const auto message = SpeechMessage::read_text(frame);
    if (!message) {
        out.skipped_frames = 1;
        return out;
    }
    const std::string path = text::to_lower_ascii(message->path());
    // Ids are compared without regard to case. A message that carries none is taken as belonging
    // to the current turn.
    const std::string rid = text::to_lower_ascii(message->request_id());
    // An earlier turn's leftovers.
    if (!rid.empty() && rid != text::to_lower_ascii(request_id_)) return out;
    if (path == "turn.start") {
        turn_started_ = true;
        out.turn_started = true;
    } else if (path == "speech.phrase") {
        _phrase(message->body, out);
    } else if (path == "turn.end") {
        turn_active_ = false;
        out.turn_ended = true;
        // The new turn sends again whatever the ended one left uncovered in buffer_.
        if (!ending_ && open_) _begin_turn(out);
    }
    // speech.hypothesis, speech.fragment, speech.startDetected, speech.endDetected: no results.
    return out;
}

void RecognitionProtocol::_begin_turn(Outcome& out) {
    // A fresh request id for every turn; the first turn of a connection goes on with the one
    // its speech.config carried.
    if (!fresh_request_id_) request_id_ = ids_();
    fresh_request_id_ = false;
    // The service counts a turn's offsets from its first audio byte, so the turn's base is the
    // position where its sending starts: the oldest byte held, even if an earlier turn already
    // sent it.
    turn_base_ = buffer_start_;
    sent_pos_ = buffer_start_;
    turn_active_ = true;
    turn_started_ = false;
    end_sent_ = false;
    audio_sent_in_turn_ = false;
    // The turn's settings go before its audio, under its request id.
    if (const std::vector<std::string> phrases = phrases_ ? phrases_() : std::vector<std::string>{};
        !phrases.empty()) {
        out.send.push_back(
            {false, SpeechMessage::encode_text({{"Path", "speech.context"},
                                                {"X-RequestId", request_id_},
                                                {"X-Timestamp", timestamps_()},
                                                {"Content-Type", "application/json"}},
                                               speech_context_body(phrases))});
    }
    // The header counts in neither sent_pos_ nor turn_base_, which follow PCM bytes only.
    out.send.push_back({true, _audio_message(WavAudio::make_header(16000, 1, 16, 0), true)});
    _flush(out);
}

void RecognitionProtocol::_flush(Outcome& out) {
    if (!open_ || !turn_active_ || end_sent_) return;
    const std::int64_t end = buffer_start_ + static_cast<std::int64_t>(buffer_.size());
    while (sent_pos_ < end) {
        // With chunks of 3200 bytes, 8000 unsent bytes go out as 3200, 3200 and 1600.
        const std::int64_t n =
            std::min<std::int64_t>(static_cast<std::int64_t>(max_chunk_bytes_), end - sent_pos_);
        out.send.push_back(
            {true, _audio_message(std::string_view(buffer_).substr(
                                      static_cast<std::size_t>(sent_pos_ - buffer_start_),
                                      static_cast<std::size_t>(n)),
                                  false)});
        sent_pos_ += n;
        // audio_started is reported at most once per turn, with its first audio, and only while
        // turn.start has not yet arrived.
        if (!audio_sent_in_turn_) {
            audio_sent_in_turn_ = true;
            if (!turn_started_) out.audio_started = true;
        }
    }
}

std::string RecognitionProtocol::_audio_message(std::string_view body, bool wav_header) {
    if (wav_header) {
        return SpeechMessage::encode_binary({{"Path", "audio"},
                                             {"X-RequestId", request_id_},
                                             {"X-Timestamp", timestamps_()},
                                             {"Content-Type", "audio/x-wav"}},
                                            body);
    }
    return SpeechMessage::encode_binary(
        {{"Path", "audio"}, {"X-RequestId", request_id_}, {"X-Timestamp", timestamps_()}}, body);
}

void RecognitionProtocol::_phrase(const std::string& body, Outcome& out) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (!doc.isObject()) {
        out.skipped_frames = 1;
        return;
    }
    const QJsonObject o = doc.object();
    const std::string status =
        o.value(QStringLiteral("RecognitionStatus")).toString().toStdString();
    const std::int64_t offset = o.value(QStringLiteral("Offset")).toInteger();
    const std::int64_t duration = o.value(QStringLiteral("Duration")).toInteger();
    // An error leaves before the buffer is trimmed, so the audio stays available for another try.
    if (auto error = map_recognition_status(status)) {
        out.cancel = *error;
        return;
    }
    if (status == "EndOfDictation") return;
    // Every other status covers its audio: no replay of it after a reconnection.
    const std::int64_t covered =
        std::min(turn_base_ + ticks_to_bytes(offset + duration), sent_pos_);
    if (covered > buffer_start_) {
        const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(
            covered - buffer_start_, static_cast<std::int64_t>(buffer_.size())));
        buffer_.erase(0, drop);
        buffer_start_ += static_cast<std::int64_t>(drop);
    }
    // Statuses such as NoMatch release their audio above but give no result.
    if (status != "Success") return;
    QString text = o.value(QStringLiteral("DisplayText")).toString();
    if (text.isEmpty()) {
        const QJsonArray nbest = o.value(QStringLiteral("NBest")).toArray();
        if (!nbest.isEmpty())
            text = nbest.first().toObject().value(QStringLiteral("Display")).toString();
    }
    if (text.isEmpty()) return;
    speech::RecognitionResult result;
    result.text = text.toStdString();
    // Turns the offset within the turn into one from the start of the session: a turn_base_ of
    // 64000 bytes is 20,000,000 ticks, so an offset of 5,000,000 becomes 25,000,000, or 2.5 s.
    result.offset = bytes_to_ticks(turn_base_) + offset;
    result.duration = duration;
    out.results.push_back(std::move(result));
}

}  // namespace zuxa::azure
