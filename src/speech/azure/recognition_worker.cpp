/*
 * Runs a recognition session over a WebSocket. Captured audio gathers in pcm_pending_, is drained
 * on the worker's thread into protocol_, and _apply carries out the Outcome that comes back:
 * frames to send, results to hand on, a cancellation or the end of a stop. state_ decides what an
 * event leads to: a lost connection is retried while Running but completes the stop while
 * Stopping. The opened, closed, failed and text signals carry the generation of their connection,
 * so those of a replaced socket are ignored. shutdown() ends the run from whatever state it is in.
 */
#include "speech/azure/recognition_worker.h"

#include <QUrl>

#include <algorithm>
#include <stdexcept>

#include "shell/build_info.h"
#include "shell/file_logger.h"
#include "speech/azure/microphone_audio_source.h"
#include "speech/azure/service_endpoints.h"
#include "speech/azure/speech_message.h"
#include "speech/azure/web_socket_connection.h"

namespace zuxa::azure {

namespace {

std::string ms_text(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

// Whole seconds, rounded up: a wait is never said to be shorter than it is.
std::string seconds_text(std::chrono::milliseconds ms) {
    // Adding 999 before the integer division rounds up: 1500 ms gives 2499 / 1000 = 2 s, and an
    // exact 2000 ms stays at 2999 / 1000 = 2 s.
    return std::to_string((ms.count() + 999) / 1000) + " s";
}

}  // namespace

// protocol_ is built from the member options_, not from the parameter already moved from, which
// works because options_ is declared before protocol_ in the class. The timers are wired here once
// and started later by the steps that need them; nothing is opened yet.
RecognitionWorker::RecognitionWorker(speech::SpeechConfig config, RecognizerOptions options,
                                     RecognizedSink on_recognized, CanceledSink on_canceled,
                                     NoticeSink on_notice)
    : config_(std::move(config)),
      options_(std::move(options)),
      on_recognized_(std::move(on_recognized)),
      on_canceled_(std::move(on_canceled)),
      on_notice_(std::move(on_notice)),
      protocol_(options_.max_chunk_bytes, options_.max_replay_bytes) {
    protocol_.set_phrase_source([this] { return _phrase_list(); });
    // keepalive_timer_ is left out because it has to repeat; these three each mark one deadline or
    // one wait.
    for (QTimer* t : {&connect_timer_, &reconnect_timer_, &stop_timer_}) {
        t->setSingleShot(true);
    }
    connect(&connect_timer_, &QTimer::timeout, this, [this] {
        _connection_lost(
            {speech::CancellationErrorCode::ServiceTimeout,
             "Timeout: the speech service did not answer the connection request within " +
                 ms_text(options_.connect_timeout) + ".",
             true});
    });
    connect(&keepalive_timer_, &QTimer::timeout, this, [this] {
        if (socket_ == nullptr || !socket_open_) return;
        // Still set means the ping of the previous tick went unanswered. With the default 20 s, a
        // connection opened at 0 s is pinged at 20 s and given up at 40 s if no pong came in
        // between.
        if (pong_pending_) {
            _connection_lost({speech::CancellationErrorCode::ServiceTimeout,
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
    // Phrases that have not arrived by now are given up, so that the caller's done still runs when
    // the service stays silent.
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

// A call while Running or Stopping is ignored. From Idle or Canceled, shutdown() first clears what
// an earlier run left behind. The source starts before the connection, so speech from the first
// moments is kept by protocol_ and goes out once the connection opens.
void RecognitionWorker::start() {
    if (state_ == State::Running || state_ == State::Stopping) return;
    shutdown();
    protocol_.reset();
    failures_ = 0;
    {
        std::lock_guard lock(pcm_mutex_);
        pcm_pending_.clear();
    }
    try {
        (void)recognition_url(config_);  // a bad host fails the start before anything opens
        source_ = options_.audio_source_factory
                      ? options_.audio_source_factory()
                      : std::make_unique<MicrophoneAudioSource>(options_.microphone_open_timeout);
        if (!source_) throw std::runtime_error("No audio source");
        source_->start(
            [this](const char* data, std::size_t size) { _receive_pcm(data, size); },
            [this](const std::string& message) {
                // Queued even on this thread: the source reports from inside its own
                // signal, and the cancellation deletes it.
                QMetaObject::invokeMethod(
                    this,
                    [this, message] {
                        // Tested when the queued call runs, not when it was posted: the run may
                        // have been stopped or canceled in between.
                        if (state_ == State::Running) {
                            _cancel({speech::CancellationErrorCode::RuntimeError, message, false});
                        }
                    },
                    Qt::QueuedConnection);
            });
    } catch (const std::exception& error) {
        // Reported like a microphone lost later: the caller never waits for the device.
        source_.reset();
        // _cancel does nothing outside Running, so the state is set first to let the failure reach
        // on_canceled_.
        state_ = State::Running;
        _cancel({speech::CancellationErrorCode::RuntimeError, error.what(), false});
        return;
    }
    state_ = State::Running;
    _open_connection();
}

// Takes captured audio under the lock, so the source may call it from a thread of its own. The
// protocol is not touched here; that is left to the drain on the worker's thread.
void RecognitionWorker::_receive_pcm(const char* data, std::size_t size) {
    bool post = false;
    {
        std::lock_guard lock(pcm_mutex_);
        pcm_pending_.append(data, static_cast<qsizetype>(size));
        // One queued drain serves many chunks: if three chunks of 640 bytes arrive before it runs,
        // the first posts it and it takes all 1920 bytes.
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
        // The swap keeps the lock short, as the protocol then works on the local bytes without it.
        // Clearing drain_posted_ in the same locked step means that a chunk appended afterwards
        // posts a new drain instead of waiting unnoticed.
        pcm.swap(pcm_pending_);
        drain_posted_ = false;
    }
    // Audio that turns up in Idle or Canceled is dropped. Stopping still takes it in, because
    // _stop_source drains the last capture in that state.
    if (!pcm.isEmpty() && (state_ == State::Running || state_ == State::Stopping))
        _apply(protocol_.add_audio(std::string_view(pcm.constData(), pcm.size())));
}

void RecognitionWorker::_open_connection() {
    _drop_socket();
    // The handlers below keep this number by value and compare it with generation_, which moves on
    // with the next attempt.
    const int generation = ++generation_;
    // A new id per attempt, used both in the log line and in the request header, so that the two
    // can be matched.
    connection_id_ = new_protocol_id();
    socket_ = new WebSocketConnection(options_.max_message_bytes, this);
    connect(socket_, &WebSocketConnection::opened, this,
            [this, generation] { _on_connected(generation); });
    connect(socket_, &WebSocketConnection::closed, this,
            [this, generation] { _on_disconnected(generation); });
    connect(socket_, &WebSocketConnection::failed, this,
            [this, generation] { _on_upgrade_failed(generation); });
    connect(socket_, &WebSocketConnection::text_received, this,
            [this, generation](const QByteArray& utf8) { _on_text(generation, utf8); });
    connect(socket_, &WebSocketConnection::pong_received, this, [this] { pong_pending_ = false; });

    log("Speech recognition: connecting to " + recognition_host(config_) + " (connection " +
            connection_id_ + ")",
        "DEBUG");
    connect_timer_.start(options_.connect_timeout);
    socket_->open(QUrl(QString::fromStdString(recognition_url(config_))),
                  {{"Ocp-Apim-Subscription-Key", QByteArray::fromStdString(config_.subscription)},
                   {"X-ConnectionId", QByteArray::fromStdString(connection_id_)},
                   {"User-Agent", "Zuxa/" BUILD_VERSION}});
}

void RecognitionWorker::_on_connected(int generation) {
    if (generation != generation_ || socket_ == nullptr) return;
    connect_timer_.stop();
    // Must be set before _apply below, which sends frames only while socket_open_ is true;
    // otherwise the opening messages would be lost.
    socket_open_ = true;
    pong_pending_ = false;
    connected_since_.start();
    keepalive_timer_.start(options_.keepalive_interval);
    _apply(protocol_.connected());
    if (reconnecting_) {
        reconnecting_ = false;
        if (on_reconnecting_) on_reconnecting_(false);
    }
}

// Asked at every turn start (the vocabulary only looks at the file's time and size), so an edit
// counts from the next turn. A list that cannot be had leaves the turn without one rather than
// failing the connection.
std::vector<std::string> RecognitionWorker::_phrase_list() const {
    if (!config_.phrase_list) return {};
    try {
        return config_.phrase_list();
    } catch (const std::exception& error) {
        log_exception(error, "reading the phrase list");
    } catch (...) {
        log("Speech recognition: the phrase list could not be read", "WARNING");
    }
    return {};
}

void RecognitionWorker::_on_text(int generation, const QByteArray& utf8) {
    if (generation != generation_ || socket_ == nullptr) return;
    _apply(protocol_.receive_text(std::string_view(utf8.constData(), utf8.size())));
}

// Carries out what the protocol asked for, in order: frames, then results, then the turn.
void RecognitionWorker::_apply(RecognitionProtocol::Outcome outcome) {
    for (int i = 0; i < outcome.skipped_frames; ++i)
        log("Speech recognition: unreadable message from the service skipped", "WARNING");
    if (socket_ != nullptr && socket_open_) {
        for (const ProtocolFrame& frame : outcome.send) {
            if (frame.binary) {
                socket_->send_binary(QByteArray::fromStdString(frame.data));
            } else {
                socket_->send_text(QByteArray::fromStdString(frame.data));
            }
        }
    }
    // A final phrase shows that the service works, so failures before it no longer count towards
    // max_retries, even if the connection is younger than healthy_connection_time.
    if (!outcome.results.empty()) failures_ = 0;
    for (const speech::RecognitionResult& result : outcome.results) {
        if (on_recognized_) on_recognized_(result);
    }
    if (outcome.cancel) {
        // An error the service reports itself ends the run without a retry, hence the false.
        _cancel({outcome.cancel->error_code, outcome.cancel->error_details, false});
        return;
    }
    if (outcome.turn_ended && state_ == State::Stopping) _finish_stop();
}

void RecognitionWorker::_on_upgrade_failed(int generation) {
    if (generation != generation_ || socket_ == nullptr) return;
    // Read while socket_ still exists: both branches below drop the socket and with it the status
    // and error text.
    const ConnectionFailure failure = _upgrade_failure();
    // While stopping there is nothing to reconnect for, so the stop completes at once.
    if (state_ == State::Stopping) {
        _finish_stop();
    } else if (state_ == State::Running) {
        _connection_lost(failure);
    }
}

ConnectionFailure RecognitionWorker::_upgrade_failure() const {
    // A status of 0 means no HTTP answer was had, and the reason is then taken from the socket
    // error further down.
    if (const int status = socket_->http_status(); status != 0) {
        ConnectionFailure failure = map_upgrade_status(status, _scrub(socket_->http_reason()));
        if (failure.retry) {
            const QByteArray& head = socket_->response_head();
            // The current time is needed because Retry-After may hold a date instead of a number
            // of seconds.
            failure.retry_after = retry_after_of(
                std::string_view(head.constData(), static_cast<std::size_t>(head.size())),
                std::chrono::system_clock::now());
        }
        return failure;
    }
    std::string what;
    switch (socket_->error()) {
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
    if (!socket_->error_string().isEmpty()) details += ": " + _scrub(socket_->error_string());
    details += ".";
    return {speech::CancellationErrorCode::ConnectionFailure, details, true};
}

void RecognitionWorker::_on_disconnected(int generation) {
    if (generation != generation_ || socket_ == nullptr) return;
    if (state_ == State::Stopping) {
        _finish_stop();
        return;
    }
    if (state_ != State::Running) return;
    // The order of the tests matters: a failure found on this side explains the close best, then a
    // missing close frame means a plain drop, and only after both is the close code worth reading.
    if (!socket_->failure().isEmpty()) {
        _connection_lost(
            {speech::CancellationErrorCode::ConnectionFailure,
             "The connection was ended on this side: " + _scrub(socket_->failure()) + ".", true});
        return;
    }
    if (!socket_->close_frame_received()) {
        _connection_lost(connection_lost_failure());
        return;
    }
    _connection_lost(map_close_code(socket_->close_code(), _scrub(socket_->close_reason())));
}

std::string RecognitionWorker::_scrub(const QString& text) const {
    // Works on a copy, so the subscription key is covered without having to be listed in
    // keys_to_scrub.
    std::vector<std::string> keys = options_.keys_to_scrub;
    keys.push_back(config_.subscription);
    return scrub_keys(text.toStdString(), keys);
}

// Decides between a retry and a cancellation. A failure marked as not retryable cancels at once;
// others are counted, and the one that takes failures_ above max_retries cancels too. With the
// default of 4, the fifth failure in a row gives up.
void RecognitionWorker::_connection_lost(ConnectionFailure failure) {
    if (state_ != State::Running) return;
    // Both values are taken before _drop_socket, which clears socket_open_.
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
    // A connection that was working (a restart, a drop, the time limit) is taken up again at
    // once; only failures in a row wait, longer each time, or as long as the service asks.
    const bool first_after_working = was_open && failures_ == 1;
    // With the defaults, attempts that never open wait 500, 1000, 2000 and 4000 ms for failures 1
    // to 4. After a working connection the first wait is 0 and the second failure waits 1000 ms.
    // The shift is capped at 10 to keep the product in range when max_retries is set high.
    auto delay = first_after_working
                     ? std::chrono::milliseconds{0}
                     : std::min(options_.max_backoff,
                                std::chrono::milliseconds(options_.initial_backoff.count()
                                                          << std::min(failures_ - 1, 10)));
    if (failure.retry_after) {
        // The service's wish replaces the backoff, even the immediate first retry. If it asks for
        // 90 s and the limit is 60 s, the wait is 60 s and the notice names both.
        delay = std::min(*failure.retry_after, options_.max_retry_after);
        std::string line = "Speech service busy (" + std::string(to_string(failure.code)) +
                           "): trying again in " + seconds_text(delay) + ", as it asks";
        if (*failure.retry_after > delay)
            line = "Speech service busy (" + std::string(to_string(failure.code)) +
                   "): it asks to wait " + seconds_text(*failure.retry_after) +
                   "; trying again in " + seconds_text(delay);
        if (on_notice_) on_notice_(line);
    }
    log("Speech recognition: connection lost (" + std::string(to_string(failure.code)) + ": " +
            failure.details + "); reconnecting in " + ms_text(delay),
        "WARNING");
    // Taking a working connection up again at once is routine (the service's time limit);
    // only a wait means that nothing is heard for a while.
    if (delay.count() > 0 && !reconnecting_) {
        reconnecting_ = true;
        if (on_reconnecting_) on_reconnecting_(true);
    }
    reconnect_timer_.start(options_.reconnect_wait ? options_.reconnect_wait(delay) : delay);
}

// Leaves no timer, protocol turn or signal tied to the old connection. It may be called without a
// socket.
void RecognitionWorker::_drop_socket() {
    connect_timer_.stop();
    keepalive_timer_.stop();
    protocol_.disconnected();
    socket_open_ = false;
    if (socket_ != nullptr) {
        WebSocketConnection* s = socket_;
        // Cleared and disconnected before closing, so that signals raised by close or abort cannot
        // come back into this worker as a new loss.
        socket_ = nullptr;
        s->disconnect(this);
        if (s->is_open()) {
            s->close(1000);
        } else {
            s->abort();
        }
        // Deferred because this often runs inside a signal of that same socket, which must outlive
        // its own handler.
        s->deleteLater();
    }
}

void RecognitionWorker::_stop_source() {
    if (source_) {
        source_->stop();
        source_.reset();
    }
    // Drains directly instead of waiting for a queued call, so the last audio is in the protocol
    // before the caller goes on.
    _drain_pending_pcm();
}

void RecognitionWorker::_cancel(const ConnectionFailure& failure) {
    if (state_ != State::Running) return;
    // Set before the teardown: the final drain then discards its audio, and a second cancellation
    // returns early. The handler is called last, when everything is closed.
    state_ = State::Canceled;
    reconnecting_ = false;  // the cancellation tells the rest
    reconnect_timer_.stop();
    _drop_socket();
    _stop_source();
    protocol_.reset();
    log("Speech recognition canceled: " + std::string(to_string(failure.code)) + ": " +
            failure.details,
        "ERROR");
    if (on_canceled_) {
        on_canceled_(speech::CancellationDetails{speech::CancellationReason::Error, failure.code,
                                                 failure.details});
    }
}

void RecognitionWorker::stop(std::function<void()> done) {
    // A second stop during Stopping cuts the wait short: shutdown() calls the first done, and then
    // this one's is called.
    if (state_ != State::Running) {
        shutdown();
        if (done) done();
        return;
    }
    state_ = State::Stopping;
    stop_done_ = std::move(done);
    reconnect_timer_.stop();
    _stop_source();  // takes in what the source captured last
    // Without an open turn no further result can come, so the stop finishes without waiting.
    if (socket_ != nullptr && socket_open_ && protocol_.turn_open()) {
        _apply(protocol_.end_audio());
        stop_timer_.start(options_.final_result_timeout);
    } else {
        protocol_.end_audio();
        _finish_stop();
    }
}

void RecognitionWorker::_finish_stop() {
    reconnecting_ = false;
    stop_timer_.stop();
    reconnect_timer_.stop();
    _drop_socket();
    protocol_.reset();
    state_ = State::Idle;
    // Moved out and cleared before the call, so that done runs once even if it calls back into
    // this worker.
    if (auto done = std::move(stop_done_)) {
        stop_done_ = nullptr;
        done();
    }
}

void RecognitionWorker::shutdown() {
    reconnecting_ = false;
    stop_timer_.stop();
    reconnect_timer_.stop();
    _drop_socket();
    _stop_source();
    protocol_.reset();
    state_ = State::Idle;
    // A stop still waiting for its results is released here, so its caller is not left hanging.
    if (auto done = std::move(stop_done_)) {
        stop_done_ = nullptr;
        done();
    }
}

}  // namespace zuxa::azure
