#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The few speech-service operations the dictation session relies on, whoever provides them. No
// Qt and no vendor here: the session and its tests stay toolkit-free, and the app picks the
// implementation (speech/azure/ today).
namespace zuxa::speech {

struct SpeechConfig {
    std::string subscription;  // the key: sent as a header, never in a URL, never logged
    std::string region = "eastus";
    std::string speech_recognition_language = "en-US";
    // Empty: the service's own hosts for `region`. ws:// and http:// forms are accepted too.
    std::string stt_host;
    std::string tts_host;
    // Words and names the service should expect. Asked on the speech-service thread at every
    // connection, so that a changed list counts from the next one; unset or empty: none.
    std::function<std::vector<std::string>()> phrase_list;

    SpeechConfig() = default;
    SpeechConfig(std::string key, std::string region_name)
        : subscription(std::move(key)), region(std::move(region_name)) {}
};

struct RecognitionResult {
    std::string text;
    std::int64_t offset = 0;    // in 100-ns ticks from the start of the audio
    std::int64_t duration = 0;  // in 100-ns ticks
};

enum class CancellationReason { Error, EndOfStream };
enum class CancellationErrorCode {
    NoError,
    AuthenticationFailure,
    BadRequest,
    TooManyRequests,
    Forbidden,
    ConnectionFailure,
    ServiceTimeout,
    ServiceError,
    ServiceUnavailable,
    RuntimeError,
};
const char* to_string(CancellationReason reason);
const char* to_string(CancellationErrorCode code);

struct CancellationDetails {
    CancellationReason reason = CancellationReason::Error;
    CancellationErrorCode error_code = CancellationErrorCode::NoError;
    std::string error_details;
};

// Continuous recognition on the default microphone. Handlers run on one callback thread of the
// layer, one at a time and in the order the service sent the results.
class ContinuousRecognizer {
  public:
    virtual ~ContinuousRecognizer() = default;
    virtual void connect_recognized(std::function<void(const RecognitionResult&)> handler) = 0;
    virtual void connect_canceled(std::function<void(const CancellationDetails&)> handler) = 0;
    // Lines for the user about the connection while recognition goes on (a wait the service
    // asked for, say), on the same thread as the other handlers. Optional for a layer.
    virtual void connect_notice(std::function<void(const std::string&)> handler) { (void)handler; }
    // While running: true once the connection is lost and waits to be taken up again, false
    // once it works again. On the callback thread, in order with the results. A recogniser
    // that never waits to reconnect never calls it.
    virtual void connect_reconnecting(std::function<void(bool retrying)> handler) { (void)handler; }
    // Returns at once, without waiting for the microphone or the service: their failures (no
    // microphone, a refused key, ...) arrive as cancellations. Throws std::runtime_error only
    // for what it can tell at once (a host it cannot use).
    virtual void start_continuous_recognition() = 0;
    // Ends the turn, waits (bounded) until the handlers of the last results have returned, closes
    // everything. A result whose handler runs after it returned came after the stop.
    virtual void stop_continuous_recognition() = 0;
    // Closes everything at once, without waiting for the last results (quitting); ends a stop
    // that is still waiting on another thread. Callable from any thread.
    virtual void abort_continuous_recognition() { stop_continuous_recognition(); }
};

// Speech output to the default speaker.
class Synthesizer {
  public:
    virtual ~Synthesizer() = default;
    using ErrorHandler = std::function<void(const std::string& message)>;
    // Returns at once; throws only when speaking cannot be started at all. Later failures go to
    // the error handler (on a layer thread).
    virtual void speak_text_async(const std::string& text) = 0;
    virtual void set_error_handler(ErrorHandler handler) = 0;
};

// Creates the recogniser and synthesiser; the session gets one of these injected.
class SpeechServiceFactory {
  public:
    virtual ~SpeechServiceFactory() = default;
    virtual std::unique_ptr<ContinuousRecognizer> create_recognizer(const SpeechConfig& config) = 0;
    virtual std::unique_ptr<Synthesizer> create_synthesizer(const SpeechConfig& config) = 0;
};

}  // namespace zuxa::speech
