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
void SpeechSessionControl::set_cancel_handler(std::function<void()> handler) {
    if (!handler) {
        session_.set_cancel_listener({});
        return;
    }
    session_.set_cancel_listener(
        [handler = std::move(handler)](const speech::CancellationDetails&) { handler(); });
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
std::shared_ptr<Database> SpeechSessionControl::database() const {
    return session_.database;
}

}  // namespace zuxa
