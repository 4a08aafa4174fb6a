#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "speech/azure/audio_source.h"
#include "speech/azure/cancellation_mapping.h"
#include "speech/azure/recognizer_options.h"
#include "speech/azure/speech_service.h"

class QWebSocket;

namespace zuxa::azure {

// The recogniser's state machine. Lives on the speech service thread; every method is called
// there. Streams audio over the recognition WebSocket, keeps the audio that no final phrase has
// covered yet, and replays it after a turn end or a reconnection.
class RecognitionWorker : public QObject {
    Q_OBJECT
  public:
    using RecognizedSink = std::function<void(const RecognitionResult&)>;
    using CanceledSink = std::function<void(const CancellationDetails&)>;

    RecognitionWorker(SpeechConfig config, RecognizerOptions options, RecognizedSink on_recognized,
                      CanceledSink on_canceled);
    ~RecognitionWorker() override;

    // Opens the audio source and the connection; throws std::runtime_error when capture fails.
    void start();
    // Ends the audio, waits (bounded) for the last results, closes; then calls `done`.
    void stop(std::function<void()> done);
    // Closes everything at once.
    void shutdown();

  private:
    enum class State { Idle, Running, Stopping, Canceled };

    void _receive_pcm(const char* data, std::size_t size);
    void _drain_pending_pcm();
    void _append_audio(const QByteArray& pcm);
    void _open_connection();
    void _on_connected(int generation);
    void _on_socket_error(int generation, QAbstractSocket::SocketError error);
    void _on_disconnected(int generation);
    void _on_text(int generation, const QString& text);
    void _on_phrase(const std::string& body);
    void _begin_turn();
    void _flush_audio();
    void _send_text(const std::string& message);
    void _send_binary(const std::string& message);
    void _connection_lost(ConnectionFailure failure);
    void _drop_socket();
    void _cancel(const ConnectionFailure& failure);
    void _finish_stop();
    void _stop_source();
    ConnectionFailure _upgrade_failure() const;

    SpeechConfig config_;
    RecognizerOptions options_;
    RecognizedSink on_recognized_;
    CanceledSink on_canceled_;
    State state_ = State::Idle;
    std::unique_ptr<AudioSource> source_;

    std::mutex pcm_mutex_;
    QByteArray pcm_pending_;
    bool drain_posted_ = false;

    // Audio from global byte offset buffer_start_ on, not yet covered by a final phrase.
    QByteArray buffer_;
    qint64 buffer_start_ = 0;

    QWebSocket* socket_ = nullptr;
    int generation_ = 0;
    bool socket_open_ = false;
    bool pong_pending_ = false;
    QString socket_error_;
    QAbstractSocket::SocketError socket_error_code_ = QAbstractSocket::UnknownSocketError;
    QElapsedTimer connected_since_;
    std::string connection_id_;

    std::string request_id_;
    qint64 turn_base_ = 0;  // global byte offset where the current turn's audio begins
    qint64 sent_pos_ = 0;   // global byte offset up to which audio went out in this turn
    bool turn_active_ = false;
    bool turn_started_ = false;
    bool end_sent_ = false;
    bool audio_sent_in_turn_ = false;
    bool fresh_request_id_ = false;

    int failures_ = 0;
    QTimer connect_timer_;
    QTimer turn_start_timer_;
    QTimer reconnect_timer_;
    QTimer stop_timer_;
    QTimer keepalive_timer_;
    std::function<void()> stop_done_;
};

}  // namespace zuxa::azure
