/*
 * Speaks text by handing it to a SynthesisWorker that is created, used and deleted on the service
 * thread. Errors travel the other way: the worker's on_error posts them to dispatcher_, which
 * calls the handler set at that moment.
 */
#include "speech/azure/rest_synthesizer.h"

#include <QMetaObject>

#include "shell/file_logger.h"
#include "speech/azure/callback_dispatcher.h"
#include "speech/azure/service_endpoints.h"
#include "speech/azure/service_thread.h"
#include "speech/azure/synthesis_worker.h"

namespace zuxa::azure {

namespace {
constexpr std::chrono::milliseconds THREAD_CALL_TIMEOUT{10000};
}

// Shared with the posted callbacks, which hold their own reference and so do not depend on the
// synthesiser's member.
struct RestSynthesizer::Handler {
    std::mutex mutex;
    ErrorHandler on_error;
};

RestSynthesizer::RestSynthesizer(speech::SpeechConfig config, SynthesizerOptions options)
    : handler_(std::make_shared<Handler>()),
      dispatcher_(std::make_unique<CallbackDispatcher>("speech synthesis")) {
    (void)synthesis_url(config);  // a bad host fails here, not later
    CallbackDispatcher* dispatcher = dispatcher_.get();
    auto handler = handler_;
    auto on_error = [dispatcher, handler](const std::string& message) {
        dispatcher->post([handler, message] {
            ErrorHandler h;
            {
                std::lock_guard lock(handler->mutex);
                // Copied under the lock and called after it is released, so a handler may itself
                // call set_error_handler without a deadlock.
                h = handler->on_error;
            }
            if (h) h(message);
        });
    };
    ServiceThread::run_and_wait([&] { worker_ = new SynthesisWorker(config, options, on_error); },
                                THREAD_CALL_TIMEOUT);
}

RestSynthesizer::~RestSynthesizer() {
    SynthesisWorker* worker = worker_;
    worker_ = nullptr;
    try {
        // The worker goes before dispatcher_, because its on_error holds a plain pointer to the
        // dispatcher.
        ServiceThread::run_and_wait([worker] { delete worker; }, THREAD_CALL_TIMEOUT);
    } catch (const std::exception& e) {
        log_exception(e, "closing speech synthesis");
    }
    dispatcher_.reset();
}

void RestSynthesizer::speak_text_async(const std::string& text) {
    SynthesisWorker* worker = worker_;
    // The text is captured by value, as the caller's string may be gone when the queued call runs.
    QMetaObject::invokeMethod(
        worker, [worker, text] { worker->speak(text); }, Qt::QueuedConnection);
}

void RestSynthesizer::set_error_handler(ErrorHandler handler) {
    std::lock_guard lock(handler_->mutex);
    handler_->on_error = std::move(handler);
}

}  // namespace zuxa::azure
