#include "speech/azure/recognition_worker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "shell/file_logger.h"
#include "speech/azure/microphone_audio_source.h"
#include "speech/azure/service_endpoints.h"
#include "speech/azure/speech_message.h"
#include "speech/azure/wav_audio.h"

namespace zuxa::azure {

namespace {

constexpr qint64 BYTES_PER_SECOND = 32000;  // 16 kHz, 16-bit, mono
constexpr qint64 TICKS_PER_SECOND = 10'000'000;

qint64 ticks_to_bytes(qint64 ticks) {
    return (ticks * BYTES_PER_SECOND / TICKS_PER_SECOND) & ~qint64{1};
}
qint64 bytes_to_ticks(qint64 bytes) {
    return bytes * TICKS_PER_SECOND / BYTES_PER_SECOND;
}

std::string ms_text(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

bool same_id(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string speech_config_body() {
    QJsonObject system{{QStringLiteral("name"), QStringLiteral("Zuxa")},
                       {QStringLiteral("version"), QStringLiteral("0.1.0")},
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

}  // namespace

RecognitionWorker::RecognitionWorker(SpeechConfig config, RecognizerOptions options,
                                     RecognizedSink on_recognized, CanceledSink on_canceled)
    : config_(std::move(config)),
      options_(std::move(options)),
      on_recognized_(std::move(on_recognized)),
      on_canceled_(std::move(on_canceled)) {
    for (QTimer* t : {&connect_timer_, &turn_start_timer_, &reconnect_timer_, &stop_timer_}) {
        t->setSingleShot(true);
    }
    options_.max_chunk_bytes =
        std::clamp<std::size_t>(options_.max_chunk_bytes & ~std::size_t{1}, 2, 8192);
    connect(&connect_timer_, &QTimer::timeout, this, [this] {
        _connection_lost(
            {CancellationErrorCode::ServiceTimeout,
             "Timeout: the speech service did not answer the connection request within " +
                 ms_text(options_.connect_timeout) + ".",
             true});
    });
    connect(&turn_start_timer_, &QTimer::timeout, this, [this] {
        _connection_lost({CancellationErrorCode::ServiceTimeout,
                          "Timeout: the speech service did not start the turn within " +
                              ms_text(options_.turn_start_timeout) + " of the first audio.",
                          true});
    });
    connect(&keepalive_timer_, &QTimer::timeout, this, [this] {
        if (socket_ == nullptr || !socket_open_) return;
        if (pong_pending_) {
            _connection_lost({CancellationErrorCode::ServiceTimeout,
                              "Timeout: the speech service stopped answering (no pong within " +
                                  ms_text(options_.keepalive_interval) + ").",
                              true});
            return;
        }
        pong_pending_ = true;
        socket_->ping();
    });
    connect(&reconnect_timer_, &QTimer::timeout, this, [this] {
        if (state_ == State::Running) _open_connection();
    });
    connect(&stop_timer_, &QTimer::timeout, this, [this] {
        log("Speech recognition: no turn end within " + ms_text(options_.final_result_timeout) +
                " after the end of the audio; closing",
            "WARNING");
        _finish_stop();
    });
}

RecognitionWorker::~RecognitionWorker() {
    shutdown();
}

void RecognitionWorker::start() {
    if (state_ == State::Running || state_ == State::Stopping) return;
    shutdown();
    (void)recognition_url(config_);  // a bad host fails the start before anything opens
    source_ = options_.audio_source_factory ? options_.audio_source_factory()
                                            : std::make_unique<MicrophoneAudioSource>();
    if (!source_) throw std::runtime_error("No audio source");
    buffer_.clear();
    buffer_start_ = 0;
    failures_ = 0;
    {
        std::lock_guard lock(pcm_mutex_);
        pcm_pending_.clear();
    }
    try {
        source_->start([this](const char* data, std::size_t size) { _receive_pcm(data, size); },
                       [this](const std::string& message) {
                           QMetaObject::invokeMethod(this, [this, message] {
                               if (state_ == State::Running) {
                                   _cancel({CancellationErrorCode::RuntimeError,
                                            "Audio capture failed: " + message, false});
                               }
                           });
                       });
    } catch (...) {
        source_.reset();
        throw;
    }
    state_ = State::Running;
    _open_connection();
}

void RecognitionWorker::_receive_pcm(const char* data, std::size_t size) {
    bool post = false;
    {
        std::lock_guard lock(pcm_mutex_);
        pcm_pending_.append(data, static_cast<qsizetype>(size));
        post = !drain_posted_;
        drain_posted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { _drain_pending_pcm(); }, Qt::QueuedConnection);
}

void RecognitionWorker::_drain_pending_pcm() {
    QByteArray pcm;
    {
        std::lock_guard lock(pcm_mutex_);
        pcm.swap(pcm_pending_);
        drain_posted_ = false;
    }
    if (!pcm.isEmpty() && (state_ == State::Running || state_ == State::Stopping))
        _append_audio(pcm);
}

void RecognitionWorker::_append_audio(const QByteArray& pcm) {
    buffer_.append(pcm);
    const auto cap = static_cast<qsizetype>(options_.max_replay_bytes & ~std::size_t{1});
    if (buffer_.size() > cap) {
        const qsizetype drop = (buffer_.size() - cap) & ~qsizetype{1};
        buffer_.remove(0, drop);
        buffer_start_ += drop;
        if (sent_pos_ < buffer_start_) sent_pos_ = buffer_start_;
    }
    _flush_audio();
}

void RecognitionWorker::_open_connection() {
    _drop_socket();
    const int generation = ++generation_;
    socket_error_.clear();
    socket_error_code_ = QAbstractSocket::UnknownSocketError;
    connection_id_ = new_protocol_id();
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(socket_, &QWebSocket::connected, this,
            [this, generation] { _on_connected(generation); });
    connect(socket_, &QWebSocket::disconnected, this,
            [this, generation] { _on_disconnected(generation); });
    connect(
        socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, generation](QAbstractSocket::SocketError e) { _on_socket_error(generation, e); });
    connect(socket_, &QWebSocket::textMessageReceived, this,
            [this, generation](const QString& text) { _on_text(generation, text); });
    connect(socket_, &QWebSocket::pong, this, [this] { pong_pending_ = false; });

    QNetworkRequest request(QUrl(QString::fromStdString(recognition_url(config_))));
    request.setRawHeader("Ocp-Apim-Subscription-Key",
                         QByteArray::fromStdString(config_.subscription));
    request.setRawHeader("X-ConnectionId", QByteArray::fromStdString(connection_id_));
    request.setRawHeader("User-Agent", "Zuxa/0.1");
    log("Speech recognition: connecting to " + recognition_host(config_) + " (connection " +
            connection_id_ + ")",
        "DEBUG");
    connect_timer_.start(options_.connect_timeout);
    socket_->open(request);
}

void RecognitionWorker::_on_connected(int generation) {
    if (generation != generation_ || socket_ == nullptr) return;
    connect_timer_.stop();
    socket_open_ = true;
    pong_pending_ = false;
    connected_since_.start();
    keepalive_timer_.start(options_.keepalive_interval);
    request_id_ = new_protocol_id();
    fresh_request_id_ = true;
    // Sent once per connection, before any audio.
    _send_text(SpeechMessage::encode_text({{"Path", "speech.config"},
                                           {"X-RequestId", request_id_},
                                           {"X-Timestamp", protocol_timestamp()},
                                           {"Content-Type", "application/json"}},
                                          speech_config_body()));
    _begin_turn();
}

void RecognitionWorker::_begin_turn() {
    if (socket_ == nullptr || !socket_open_) return;
    // A fresh request id for every turn; the first turn of a connection goes on with the one
    // its speech.config carried.
    if (!fresh_request_id_) request_id_ = new_protocol_id();
    fresh_request_id_ = false;
    turn_base_ = buffer_start_;
    sent_pos_ = buffer_start_;
    turn_active_ = true;
    turn_started_ = false;
    end_sent_ = false;
    audio_sent_in_turn_ = false;
    _send_binary(SpeechMessage::encode_binary({{"Path", "audio"},
                                               {"X-RequestId", request_id_},
                                               {"X-Timestamp", protocol_timestamp()},
                                               {"Content-Type", "audio/x-wav"}},
                                              WavAudio::make_header(16000, 1, 16, 0)));
    _flush_audio();
}

void RecognitionWorker::_flush_audio() {
    if (socket_ == nullptr || !socket_open_ || !turn_active_ || end_sent_) return;
    const qint64 end = buffer_start_ + buffer_.size();
    while (sent_pos_ < end) {
        const qint64 n =
            std::min<qint64>(static_cast<qint64>(options_.max_chunk_bytes), end - sent_pos_);
        const QByteArray chunk = buffer_.mid(static_cast<qsizetype>(sent_pos_ - buffer_start_), n);
        _send_binary(
            SpeechMessage::encode_binary({{"Path", "audio"},
                                          {"X-RequestId", request_id_},
                                          {"X-Timestamp", protocol_timestamp()}},
                                         std::string_view(chunk.constData(), chunk.size())));
        sent_pos_ += n;
        if (!audio_sent_in_turn_) {
            audio_sent_in_turn_ = true;
            if (!turn_started_) turn_start_timer_.start(options_.turn_start_timeout);
        }
    }
}

void RecognitionWorker::_send_text(const std::string& message) {
    if (socket_ != nullptr) socket_->sendTextMessage(QString::fromStdString(message));
}

void RecognitionWorker::_send_binary(const std::string& message) {
    if (socket_ != nullptr) socket_->sendBinaryMessage(QByteArray::fromStdString(message));
}

void RecognitionWorker::_on_text(int generation, const QString& text) {
    if (generation != generation_ || socket_ == nullptr) return;
    const auto message = SpeechMessage::parse_text(text.toStdString());
    if (!message) {
        log("Speech recognition: unreadable message from the service", "WARNING");
        socket_->close(QWebSocketProtocol::CloseCodeProtocolError);
        _connection_lost({CancellationErrorCode::ConnectionFailure,
                          "Protocol error: the speech service sent a message without headers.",
                          true});
        return;
    }
    const std::string path = message->path();
    const std::string rid = message->request_id();
    if (!rid.empty() && !same_id(rid, request_id_)) return;  // an earlier turn's leftovers
    if (path == "turn.start") {
        turn_started_ = true;
        turn_start_timer_.stop();
    } else if (path == "speech.phrase") {
        _on_phrase(message->body);
    } else if (path == "turn.end") {
        turn_start_timer_.stop();
        turn_active_ = false;
        if (state_ == State::Stopping) {
            _finish_stop();
        } else if (state_ == State::Running) {
            _begin_turn();
        }
    }
    // speech.hypothesis, speech.fragment, speech.startDetected, speech.endDetected: no results.
}

void RecognitionWorker::_on_phrase(const std::string& body) {
    QJsonParseError parse_error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(body), &parse_error);
    if (!doc.isObject()) {
        log("Speech recognition: unreadable speech.phrase body", "WARNING");
        return;
    }
    const QJsonObject o = doc.object();
    const std::string status =
        o.value(QStringLiteral("RecognitionStatus")).toString().toStdString();
    const qint64 offset = o.value(QStringLiteral("Offset")).toInteger();
    const qint64 duration = o.value(QStringLiteral("Duration")).toInteger();
    if (auto error = map_recognition_status(status)) {
        _cancel({error->error_code, error->error_details, false});
        return;
    }
    if (status == "EndOfDictation") return;
    // Every other status covers its audio: no replay of it after a reconnection.
    const qint64 covered = std::min(turn_base_ + ticks_to_bytes(offset + duration), sent_pos_);
    if (covered > buffer_start_) {
        const qint64 drop = std::min<qint64>(covered - buffer_start_, buffer_.size());
        buffer_.remove(0, static_cast<qsizetype>(drop));
        buffer_start_ += drop;
    }
    if (status != "Success") return;
    failures_ = 0;
    QString text = o.value(QStringLiteral("DisplayText")).toString();
    if (text.isEmpty()) {
        const QJsonArray nbest = o.value(QStringLiteral("NBest")).toArray();
        if (!nbest.isEmpty())
            text = nbest.first().toObject().value(QStringLiteral("Display")).toString();
    }
    if (text.isEmpty()) return;
    RecognitionResult result;
    result.text = text.toStdString();
    result.offset = bytes_to_ticks(turn_base_) + offset;
    result.duration = duration;
    if (on_recognized_) on_recognized_(result);
}

void RecognitionWorker::_on_socket_error(int generation, QAbstractSocket::SocketError error) {
    if (generation != generation_ || socket_ == nullptr) return;
    socket_error_ = socket_->errorString();
    socket_error_code_ = error;
    if (!socket_open_) {
        // The upgrade failed: no disconnected() is guaranteed to follow.
        const ConnectionFailure failure = _upgrade_failure();
        if (state_ == State::Stopping) {
            _finish_stop();
        } else if (state_ == State::Running) {
            _connection_lost(failure);
        }
    }
}

ConnectionFailure RecognitionWorker::_upgrade_failure() const {
    static const QRegularExpression status_re(
        QStringLiteral("status code:?\\s*(\\d{3})(?:\\s*\\(([^)]*)\\))?"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = status_re.match(socket_error_);
    if (match.hasMatch()) {
        return map_upgrade_status(match.captured(1).toInt(), match.captured(2).toStdString());
    }
    std::string what;
    switch (socket_error_code_) {
        case QAbstractSocket::HostNotFoundError:
            what = "the host was not found";
            break;
        case QAbstractSocket::ConnectionRefusedError:
            what = "the connection was refused";
            break;
        case QAbstractSocket::SocketTimeoutError:
            what = "the connection timed out";
            break;
        case QAbstractSocket::SslHandshakeFailedError:
            what = "the secure connection could not be set up";
            break;
        default:
            what = "the connection broke off";
    }
    std::string details = "Connection failed (no connection to the remote host): " + what + " (" +
                          recognition_host(config_) + ")";
    if (!socket_error_.isEmpty()) details += ": " + socket_error_.toStdString();
    details += ".";
    return {CancellationErrorCode::ConnectionFailure, details, true};
}

void RecognitionWorker::_on_disconnected(int generation) {
    if (generation != generation_ || socket_ == nullptr) return;
    if (state_ == State::Stopping) {
        _finish_stop();
        return;
    }
    if (state_ != State::Running) return;
    if (!socket_open_) {
        if (socket_error_.isEmpty()) {
            socket_error_ = socket_->errorString();
            socket_error_code_ = socket_->error();
        }
        _connection_lost(_upgrade_failure());
        return;
    }
    int code = static_cast<int>(socket_->closeCode());
    std::string reason = socket_->closeReason().toStdString();
    // Qt 6.4 does not know the newer codes (1012 "service restart", 1013 "try again later") and
    // reports them as its own 1002; the service's code is in the reason.
    static const QRegularExpression invalid_re(QStringLiteral("Invalid close code (\\d+)"));
    const auto invalid = invalid_re.match(socket_->closeReason());
    if (code == 1002 && invalid.hasMatch()) {
        code = invalid.captured(1).toInt();
        reason.clear();
    }
    _connection_lost(map_close_code(code, reason));
}

void RecognitionWorker::_connection_lost(ConnectionFailure failure) {
    if (state_ != State::Running) return;
    const bool was_open = socket_open_;
    const bool healthy = was_open && connected_since_.isValid() &&
                         connected_since_.elapsed() >= options_.healthy_connection_time.count();
    _drop_socket();
    if (healthy) failures_ = 0;
    if (!failure.retry) {
        _cancel(failure);
        return;
    }
    ++failures_;
    if (failures_ > options_.max_retries) {
        failure.details +=
            " Gave up after " + std::to_string(failures_) + " failed attempts in a row.";
        _cancel(failure);
        return;
    }
    const auto delay = healthy
                           ? std::chrono::milliseconds{0}
                           : std::min(options_.max_backoff,
                                      std::chrono::milliseconds(options_.initial_backoff.count()
                                                                << std::min(failures_ - 1, 10)));
    log("Speech recognition: connection lost (" + std::string(to_string(failure.code)) + ": " +
            failure.details + "); reconnecting in " + ms_text(delay),
        "WARNING");
    reconnect_timer_.start(delay);
}

void RecognitionWorker::_drop_socket() {
    connect_timer_.stop();
    turn_start_timer_.stop();
    keepalive_timer_.stop();
    turn_active_ = false;
    socket_open_ = false;
    if (socket_ != nullptr) {
        QWebSocket* s = socket_;
        socket_ = nullptr;
        s->disconnect(this);
        if (s->state() == QAbstractSocket::ConnectedState) {
            s->close(QWebSocketProtocol::CloseCodeNormal);
        } else {
            s->abort();
        }
        s->deleteLater();
    }
}

void RecognitionWorker::_stop_source() {
    if (source_) {
        source_->stop();
        source_.reset();
    }
    _drain_pending_pcm();
}

void RecognitionWorker::_cancel(const ConnectionFailure& failure) {
    if (state_ != State::Running) return;
    state_ = State::Canceled;
    reconnect_timer_.stop();
    _drop_socket();
    _stop_source();
    buffer_.clear();
    log("Speech recognition canceled: " + std::string(to_string(failure.code)) + ": " +
            failure.details,
        "ERROR");
    if (on_canceled_) {
        on_canceled_(CancellationDetails{CancellationReason::Error, failure.code, failure.details});
    }
}

void RecognitionWorker::stop(std::function<void()> done) {
    if (state_ != State::Running) {
        shutdown();
        if (done) done();
        return;
    }
    state_ = State::Stopping;
    stop_done_ = std::move(done);
    reconnect_timer_.stop();
    _stop_source();  // takes in what the source captured last
    if (socket_ != nullptr && socket_open_ && turn_active_) {
        _flush_audio();
        // An empty audio message ends the audio; the service then finishes the turn.
        _send_binary(SpeechMessage::encode_binary({{"Path", "audio"},
                                                   {"X-RequestId", request_id_},
                                                   {"X-Timestamp", protocol_timestamp()}},
                                                  {}));
        end_sent_ = true;
        turn_start_timer_.stop();
        stop_timer_.start(options_.final_result_timeout);
    } else {
        _finish_stop();
    }
}

void RecognitionWorker::_finish_stop() {
    stop_timer_.stop();
    reconnect_timer_.stop();
    _drop_socket();
    buffer_.clear();
    request_id_.clear();
    state_ = State::Idle;
    if (auto done = std::move(stop_done_)) {
        stop_done_ = nullptr;
        done();
    }
}

void RecognitionWorker::shutdown() {
    stop_timer_.stop();
    reconnect_timer_.stop();
    _drop_socket();
    _stop_source();
    buffer_.clear();
    request_id_.clear();
    state_ = State::Idle;
    if (auto done = std::move(stop_done_)) {
        stop_done_ = nullptr;
        done();
    }
}

}  // namespace zuxa::azure
