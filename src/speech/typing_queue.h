#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zuxa {

// The dictation session's own thread for what follows the recording of a phrase: typing, voice
// commands and the reports, one job at a time in the order they were posted. The speech layer's
// callback thread only records a phrase and posts the rest here, so a phrase that types for an
// hour never holds up the recording of the next ones, nor a stop, a start or a quit.
class TypingQueue {
  public:
    TypingQueue();
    // Drops the jobs that wait and waits for the one that runs.
    ~TypingQueue();
    TypingQueue(const TypingQueue&) = delete;
    TypingQueue& operator=(const TypingQueue&) = delete;

    // Does nothing once closed.
    void post(std::function<void()> job);
    // A job runs or waits.
    bool busy() const;
    // Waits until every job posted so far has returned. False on time-out.
    bool wait_idle(std::chrono::milliseconds timeout) const;
    // Drops the jobs that wait, waits for the one that runs, ends the thread. Never from a job.
    void close();

  private:
    void _run();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool running_job_ = false;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace zuxa
