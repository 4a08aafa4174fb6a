/*
 * Runs posted jobs one after another on a single worker thread. The mutex guards the queue and
 * both flags, while the one condition variable wakes the worker for a job or a close and wakes
 * wait_idle when a job has ended.
 */
#include "speech/typing_queue.h"

#include <exception>
#include <utility>

#include "shell/file_logger.h"

namespace zuxa {

TypingQueue::TypingQueue() : thread_([this] { _run(); }) {}

TypingQueue::~TypingQueue() {
    close();
}

void TypingQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        jobs_.push_back(std::move(job));
    }
    // Worker and wait_idle callers share the condition, so waking just one could miss the worker.
    changed_.notify_all();
}

bool TypingQueue::busy() const {
    std::lock_guard lock(mutex_);
    return running_job_ || !jobs_.empty();
}

bool TypingQueue::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !running_job_ && jobs_.empty(); });
}

void TypingQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        jobs_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TypingQueue::_run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        // An empty queue gets past the wait only when closed_ is set.
        if (jobs_.empty()) return;  // closed
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the lock that covers the pop, so busy never sees a gap between waiting and
        // running.
        running_job_ = true;
        lock.unlock();
        try {
            // Runs unlocked, so a job may post further jobs. An exception leaving the thread would
            // end the program.
            job();
        } catch (const std::exception& error) {
            log_exception(error, "typing a phrase");
        } catch (...) {
            log("Typing a phrase failed with an unknown error", "ERROR");
        }
        lock.lock();
        running_job_ = false;
        changed_.notify_all();
    }
}

}  // namespace zuxa
