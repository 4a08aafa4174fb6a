#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zuxa::azure {

// One worker thread that runs posted callbacks one at a time, in the order they were posted, so
// a slow handler delays only later handlers, never the thread that posts.
class CallbackDispatcher {
  public:
    explicit CallbackDispatcher(std::string name);
    // Runs what is still queued, then ends the thread.
    ~CallbackDispatcher();
    CallbackDispatcher(const CallbackDispatcher&) = delete;
    CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

    void post(std::function<void()> callback);
    // Waits until every callback posted so far has returned. False on time-out.
    bool wait_until_idle(std::chrono::milliseconds timeout);
    bool on_dispatcher_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void _run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zuxa::azure
