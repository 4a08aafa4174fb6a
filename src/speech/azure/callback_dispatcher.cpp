/*
 * Runs callbacks on one worker thread fed by a queue under mutex_. A single condition variable
 * serves both the worker waiting for work and callers waiting for idle, hence notify_all
 * everywhere.
 */
#include "speech/azure/callback_dispatcher.h"

#include <exception>

#include "shell/file_logger.h"

namespace zuxa::azure {

// _run uses the other members as soon as the thread starts, so thread_ must stay the last member
// declared.
CallbackDispatcher::CallbackDispatcher(std::string name)
    : name_(std::move(name)), thread_([this] { _run(); }) {}

CallbackDispatcher::~CallbackDispatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (on_dispatcher_thread()) {
            thread_.detach();  // destroyed from one of its own callbacks
        } else {
            thread_.join();
        }
    }
}

void CallbackDispatcher::post(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(callback));
    }
    cv_.notify_all();
}

bool CallbackDispatcher::wait_until_idle(std::chrono::milliseconds timeout) {
    // Inside a callback busy_ is still true, so waiting here could only time out.
    if (on_dispatcher_thread()) return true;
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void CallbackDispatcher::_run() {
    for (;;) {
        std::function<void()> callback;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and drained
            callback = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop, so no waiter sees an empty queue while a
            // callback is about to run.
            busy_ = true;
        }
        cv_.notify_all();
        try {
            callback();
        } catch (const std::exception& e) {
            log_exception(e, name_ + " callback");
        } catch (...) {
            log(name_ + " callback failed with an unknown error", "ERROR");
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        cv_.notify_all();
    }
}

}  // namespace zuxa::azure
