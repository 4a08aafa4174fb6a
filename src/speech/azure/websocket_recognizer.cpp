/*
 * Gives callers on different threads one front to a RecognitionWorker that is created, driven and
 * deleted by tasks on the service thread. Requests go there as queued tasks, and results come back
 * through four sinks that hand them to the CallbackDispatcher, whose tasks look up the connected
 * handler when they run. Core and Handlers are shared, so a queued task keeps what it needs alive.
 * The API mutex guards the running flag, while the mutex in Handlers guards the four handler
 * slots.
 */
#include "speech/azure/websocket_recognizer.h"

#include <future>
#include <stdexcept>

#include "shell/file_logger.h"
#include "speech/azure/callback_dispatcher.h"
#include "speech/azure/recognition_worker.h"
#include "speech/azure/service_endpoints.h"
#include "speech/azure/service_thread.h"

namespace zuxa::azure {

namespace {
// Passed to both blocking calls on the service thread: the shutdown in abort and the deletion in
// the destructor.
constexpr std::chrono::milliseconds THREAD_CALL_TIMEOUT{10000};

// Runs `task` on the service thread without waiting for it; nothing it throws reaches Qt's loop.
void post(std::function<void()> task, const char* what) {
    // `what` is captured as a bare pointer and read later, so pass a string literal or something
    // else that outlives the task.
    ServiceThread::post([task = std::move(task), what] {
        try {
            task();
        } catch (const std::exception& e) {
            log_exception(e, what);
        }
    });
}
}  // namespace

// `worker` is null until the queued set-up task has run and again after the destructor's deletion,
// so tasks check it before use. It is a raw pointer because the deletion must happen in a service
// thread task, not wherever the last reference to Core is dropped.
struct WebSocketRecognizer::Core {
    RecognitionWorker* worker = nullptr;
};

// An empty function means nobody is connected, and the result is then dropped quietly.
struct WebSocketRecognizer::Handlers {
    std::mutex mutex;
    std::function<void(const speech::RecognitionResult&)> recognized;
    std::function<void(const speech::CancellationDetails&)> canceled;
    std::function<void(const std::string&)> notice;
    std::function<void(bool)> reconnecting;
};

WebSocketRecognizer::WebSocketRecognizer(speech::SpeechConfig config, RecognizerOptions options)
    : config_(std::move(config)),
      options_(std::move(options)),
      handlers_(std::make_shared<Handlers>()),
      dispatcher_(std::make_unique<CallbackDispatcher>("speech recognition")),
      core_(std::make_shared<Core>()) {
    // Captured raw by the sinks below, so the worker holding them has to be gone before the
    // dispatcher is destroyed. The destructor keeps that order.
    CallbackDispatcher* dispatcher = dispatcher_.get();
    auto handlers = handlers_;
    auto on_recognized = [dispatcher, handlers](const speech::RecognitionResult& result) {
        // The result is captured by value, because the task runs after this sink has returned.
        dispatcher->post([handlers, result] {
            std::function<void(const speech::RecognitionResult&)> h;
            {
                std::lock_guard lock(handlers->mutex);
                // Copied under the lock and called outside it, so a handler may itself call a
                // connect method without deadlocking, and a slow one does not block others from
                // connecting.
                h = handlers->recognized;
            }
            if (h) h(result);
        });
    };
    auto on_canceled = [dispatcher, handlers](const speech::CancellationDetails& details) {
        dispatcher->post([handlers, details] {
            std::function<void(const speech::CancellationDetails&)> h;
            {
                std::lock_guard lock(handlers->mutex);
                h = handlers->canceled;
            }
            if (h) h(details);
        });
    };
    auto on_notice = [dispatcher, handlers](const std::string& line) {
        dispatcher->post([handlers, line] {
            std::function<void(const std::string&)> h;
            {
                std::lock_guard lock(handlers->mutex);
                h = handlers->notice;
            }
            if (h) h(line);
        });
    };
    auto on_reconnecting = [dispatcher, handlers](bool retrying) {
        dispatcher->post([handlers, retrying] {
            std::function<void(bool)> h;
            {
                std::lock_guard lock(handlers->mutex);
                h = handlers->reconnecting;
            }
            if (h) h(retrying);
        });
    };
    // Queued like every later request, so it runs before them.
    post(
        [core = core_, config = config_, options = options_, on_recognized, on_canceled, on_notice,
         on_reconnecting] {
            // If the constructor throws, post() logs it and the worker stays null. Later start
            // tasks then do nothing, and a stop completes at once.
            core->worker =
                new RecognitionWorker(config, options, on_recognized, on_canceled, on_notice);
            core->worker->set_reconnecting_sink(on_reconnecting);
        },
        "setting up speech recognition");
}

// The order matters: shut down, delete the worker, then destroy the dispatcher its sinks point to.
// Each step has its own try block, so a failed shutdown still lets the deletion be attempted and
// no standard exception leaves the destructor.
WebSocketRecognizer::~WebSocketRecognizer() {
    try {
        abort_continuous_recognition();
    } catch (const std::exception& e) {
        log_exception(e, "stopping speech recognition");
    }
    try {
        ServiceThread::run_and_wait(
            [core = core_] {
                delete core->worker;
                core->worker = nullptr;
            },
            THREAD_CALL_TIMEOUT);
    } catch (const std::exception& e) {
        log_exception(e, "closing speech recognition");
    }
    dispatcher_.reset();  // runs what is still queued
}

// May be called at any time. Results already queued but not yet handled go to the new handler,
// since the lookup happens when each task runs.
void WebSocketRecognizer::connect_recognized(
    std::function<void(const speech::RecognitionResult&)> handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->recognized = std::move(handler);
}

void WebSocketRecognizer::connect_canceled(
    std::function<void(const speech::CancellationDetails&)> handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->canceled = std::move(handler);
}

void WebSocketRecognizer::connect_notice(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->notice = std::move(handler);
}

void WebSocketRecognizer::connect_reconnecting(std::function<void(bool retrying)> handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->reconnecting = std::move(handler);
}

void WebSocketRecognizer::start_continuous_recognition() {
    std::lock_guard lock(api_mutex_);
    if (running_) return;
    try {
        (void)recognition_url(config_);  // a host it cannot use fails here, at once
    } catch (const std::runtime_error&) {
        // Passed on unchanged. Other standard exceptions are rewrapped below, so callers need to
        // catch only std::runtime_error.
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    post(
        [core = core_] {
            if (core->worker) core->worker->start();
        },
        "starting speech recognition");
    // Means that a start was queued, not that the worker has succeeded. It stays true after a
    // later failure until stop or abort clears it.
    running_ = true;
}

void WebSocketRecognizer::abort_continuous_recognition() {
    // Not under the API lock: a stop may hold it while it waits for the service.
    ServiceThread::run_and_wait(
        [core = core_] {
            if (core->worker) core->worker->shutdown();
        },
        THREAD_CALL_TIMEOUT);
    std::lock_guard lock(api_mutex_);
    running_ = false;
}

void WebSocketRecognizer::stop_continuous_recognition() {
    std::lock_guard lock(api_mutex_);
    if (!running_) return;
    // Cleared before the waits, so the recogniser can be started again even if one of them runs
    // out.
    running_ = false;
    // Shared between this call and the task, because the worker may report the stop after the wait
    // below has given up. The promise must still exist then.
    auto stopped = std::make_shared<std::promise<void>>();
    auto future = stopped->get_future();
    post(
        [core = core_, stopped] {
            if (core->worker) {
                core->worker->stop([stopped] { stopped->set_value(); });
            } else {
                // Without a worker nobody else would fulfil the promise, and the caller would sit
                // out the whole bound.
                stopped->set_value();
            }
        },
        "stopping speech recognition");
    // Leaves the worker its full time for the final result plus five seconds to wind up: a
    // time-out of 3 s gives a wait of at most 8 s.
    const auto bound = options_.final_result_timeout + std::chrono::seconds(5);
    if (future.wait_for(bound) != std::future_status::ready) {
        log("Speech recognition: stopping took longer than expected", "WARNING");
    }
    // Until the handlers of the last phrases have returned: the caller may end the listening
    // period as soon as this returns, and a phrase whose handler had not yet looked would be
    // taken for one that came after the stop.
    if (!dispatcher_->wait_until_idle(options_.callback_drain_timeout)) {
        log("Speech recognition: result handlers are still busy after the stop", "WARNING");
    }
}

}  // namespace zuxa::azure
