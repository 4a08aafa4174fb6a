/*
 * Adapts the dictation session to the interface the main window uses. Most calls pass straight
 * through to the session, held by reference, so it must outlive this object. Cancellations are the
 * exception: their details are turned into a sentence telling the user what to do before the
 * window's handler gets them.
 */
#include "app/speech_session_control.h"

#include "speech/speech_recognizer.h"

namespace zuxa {

bool SpeechSessionControl::running() const {
    return session_.running.load();
}
bool SpeechSessionControl::writing_enabled() const {
    return session_.writing_enabled.load();
}
void SpeechSessionControl::set_writing_enabled(bool enabled) {
    session_.writing_enabled = enabled;
}
void SpeechSessionControl::start() {
    session_.start();
}
void SpeechSessionControl::stop() {
    session_.stop();
}
std::string cancellation_remedy(const speech::CancellationDetails& details) {
    using Code = speech::CancellationErrorCode;
    const std::string restart = "press Stop, then Start";
    // Tested before the error code, so an ended stream gives this text whatever code comes with
    // it.
    if (details.reason == speech::CancellationReason::EndOfStream)
        return "the audio ended; " + restart;
    switch (details.error_code) {
        case Code::AuthenticationFailure:
            return "the speech service refused the key; check it (zuxa set-key speech), then " +
                   restart;
        case Code::Forbidden:
            return "the speech key may not use this service; check its region and plan, then " +
                   restart;
        // For example, this code gives "the speech service has had too many requests; wait a
        // minute, then press Stop, then Start".
        case Code::TooManyRequests:
            return "the speech service has had too many requests; wait a minute, then " + restart;
        case Code::ConnectionFailure:
        case Code::ServiceTimeout:
        case Code::ServiceUnavailable:
            return "the speech service cannot be reached; check the network, then " + restart;
        case Code::RuntimeError:
            return "listening failed here (see the line above); check the microphone, then " +
                   restart;
        case Code::BadRequest:
        case Code::ServiceError:
        case Code::NoError:
            // These codes name no particular remedy and leave the switch for the general line
            // below.
            break;
    }
    return "the speech service ended recognition; " + restart;
}

void SpeechSessionControl::set_cancel_handler(
    std::function<void(const std::string& remedy)> handler) {
    // An empty handler must clear the listener: wrapped in the lambda below it would look set, and
    // calling it would throw std::bad_function_call.
    if (!handler) {
        session_.set_cancel_listener({});
        return;
    }
    session_.set_cancel_listener(
        [handler = std::move(handler)](const speech::CancellationDetails& details) {
            handler(cancellation_remedy(details));
        });
}
void SpeechSessionControl::set_reconnect_handler(std::function<void(bool retrying)> handler) {
    session_.set_reconnect_listener(std::move(handler));
}
bool SpeechSessionControl::on_record() const {
    return session_.on_record();
}
void SpeechSessionControl::set_on_record(bool on) {
    session_.set_on_record(on);
}
void SpeechSessionControl::set_record_handler(std::function<void(bool)> handler) {
    session_.set_record_listener(std::move(handler));
}
// Returns a shared pointer, so the database stays alive as long as the caller holds it.
std::shared_ptr<Database> SpeechSessionControl::database() const {
    return session_.database;
}

}  // namespace zuxa
