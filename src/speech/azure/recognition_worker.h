#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/azure/audio_source.h"
#include "speech/azure/cancellation_mapping.h"
#include "speech/azure/recognition_protocol.h"
#include "speech/azure/recognizer_options.h"
#include "speech/speech_service.h"

namespace zuxa::azure {

class WebSocketConnection;

// The recogniser's connection side. Lives on the speech service thread; every method is called
// there. Owns the WebSocket, the timers, the reconnect policy and the audio source; the
// protocol's messages and turns are RecognitionProtocol's.
class RecognitionWorker : public QObject {
    Q_OBJECT
  public:
    using RecognizedSink = std::function<void(const speech::RecognitionResult&)>;
    using CanceledSink = std::function<void(const speech::CancellationDetails&)>;
    // A line for the user while recognition goes on (a wait the service asked for).
    using NoticeSink = std::function<void(const std::string&)>;
    using ReconnectingSink = std::function<void(bool retrying)>;

    RecognitionWorker(speech::SpeechConfig config, RecognizerOptions options,
                      RecognizedSink on_recognized, CanceledSink on_canceled,
                      NoticeSink on_notice = {});
    ~RecognitionWorker() override;

    // Opens the audio source and the connection without waiting for either; a failure (no
    // microphone, a bad host) ends in a cancellation.
    void start();
    // Ends the audio, waits (bounded) for the last results, closes; then calls `done`.
    void stop(std::function<void()> done);
    // Closes everything at once.
    void shutdown();
    // Told when a lost connection waits to be taken up again, and when it works again.
    void set_reconnecting_sink(ReconnectingSink sink) { on_reconnecting_ = std::move(sink); }

  private:
    enum class State { Idle, Running, Stopping, Canceled };

    void _receive_pcm(const char* data, std::size_t size);
    void _drain_pending_pcm();
    void _open_connection();
    void _on_connected(int generation);
    std::vector<std::string> _phrase_list() const;
    void _on_upgrade_failed(int generation);
    void _on_disconnected(int generation);
    void _on_text(int generation, const QByteArray& utf8);
    void _apply(RecognitionProtocol::Outcome outcome);
    void _connection_lost(ConnectionFailure failure);
    void _drop_socket();
    void _cancel(const ConnectionFailure& failure);
    void _finish_stop();
    void _stop_source();
    ConnectionFailure _upgrade_failure() const;
    std::string _scrub(const QString& text) const;

    speech::SpeechConfig config_;
    RecognizerOptions options_;
    RecognizedSink on_recognized_;
    CanceledSink on_canceled_;
    NoticeSink on_notice_;
    ReconnectingSink on_reconnecting_;
    bool reconnecting_ = false;  // told the sink so, and not yet connected again
    State state_ = State::Idle;
    std::unique_ptr<AudioSource> source_;
    RecognitionProtocol protocol_;

    std::mutex pcm_mutex_;
    QByteArray pcm_pending_;
    bool drain_posted_ = false;

    WebSocketConnection* socket_ = nullptr;
    int generation_ = 0;
    bool socket_open_ = false;
    bool pong_pending_ = false;
    QElapsedTimer connected_since_;
    std::string connection_id_;

    int failures_ = 0;
    QTimer connect_timer_;
    QTimer reconnect_timer_;
    QTimer stop_timer_;
    QTimer keepalive_timer_;
    std::function<void()> stop_done_;
};

}  // namespace zuxa::azure
