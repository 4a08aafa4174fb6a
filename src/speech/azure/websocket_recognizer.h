#pragma once

#include <memory>
#include <mutex>

#include "speech/azure/recognizer_options.h"
#include "speech/speech_service.h"

namespace zuxa::azure {

class CallbackDispatcher;
class RecognitionWorker;

// Continuous recognition over the service's WebSocket protocol. Callable from any thread. The
// socket and the audio capture run on the layer's speech service thread (see ServiceThread: a
// QCoreApplication or QApplication must exist, its event loop need not run on the caller's side);
// the handlers run on this recogniser's own callback thread, in the order the service sent the
// results, so a slow handler never holds up capture or the socket.
class WebSocketRecognizer : public speech::ContinuousRecognizer {
  public:
    // Never waits for the service thread: the connection side is made there, in order before
    // whatever is asked of it next.
    explicit WebSocketRecognizer(speech::SpeechConfig config, RecognizerOptions options = {});
    // Closes at once if running; then runs the handlers still queued and ends the callback
    // thread.
    ~WebSocketRecognizer() override;
    WebSocketRecognizer(const WebSocketRecognizer&) = delete;
    WebSocketRecognizer& operator=(const WebSocketRecognizer&) = delete;

    void connect_recognized(std::function<void(const speech::RecognitionResult&)> handler) override;
    void connect_canceled(std::function<void(const speech::CancellationDetails&)> handler) override;
    void connect_notice(std::function<void(const std::string&)> handler) override;
    void connect_reconnecting(std::function<void(bool retrying)> handler) override;
    // Does nothing while already running (also after a cancellation, until stopped). Returns at
    // once, without waiting for the service thread: the microphone and the connection open
    // there, and their failures arrive as cancellations. Throws only for a host it cannot use.
    void start_continuous_recognition() override;
    // After it returns the handler of every result the service sent has returned; results are
    // never dropped: should the handlers take longer than the drain time-out, they still run,
    // later.
    void stop_continuous_recognition() override;
    // Never waits for the service; a stop waiting on another thread returns at once.
    void abort_continuous_recognition() override;

  private:
    struct Handlers;
    struct Core;
    speech::SpeechConfig config_;
    RecognizerOptions options_;
    std::shared_ptr<Handlers> handlers_;
    std::unique_ptr<CallbackDispatcher> dispatcher_;
    std::shared_ptr<Core> core_;  // the worker, made and used on the service thread only
    std::mutex api_mutex_;
    bool running_ = false;
};

}  // namespace zuxa::azure
