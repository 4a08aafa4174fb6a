/*
 * Stands in for what a dictation session talks to: the speech service, typed input, the input
 * watcher, the window list, the selection and the clipboard. The session owns a
 * FakeRecognizerHandle, while the factory shares the FakeRecognizer behind it, so a test can push
 * results through the connected callbacks and read the counters even after the session let go.
 * FakeInput writes accepted requests to an EventLog that a test may share with its sleep function,
 * which gives one ordered trace. Failures are armed through fields or request numbers before the
 * call that should fail. Callback fields have no lock, so set them while no other thread is using
 * them.
 */
#pragma once

// Recording fakes for the dictation session's collaborators.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_snapshot.h"
#include "platform/clipboard.h"
#include "platform/input_synthesizer.h"
#include "platform/selection_reader.h"
#include "platform/user_input_watcher.h"
#include "speech/speech_service.h"
#include "support/fake_clock.h"
#include "support/line_collector.h"

namespace zuxa::test {

// One ordered log of everything the session does to the outside world: typing, keys, waits.
using EventLog = LineCollector;

// Logs a request only once it has been accepted: one that throws leaves no line, so the log shows
// what would have reached the desktop.
class FakeInput : public platform::InputSynthesizer {
  public:
    explicit FakeInput(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}

    // The request with this 1-based number (counting every request) throws this error.
    void fail_request(int number, std::function<void()> thrower) {
        // Locked because requests may arrive on another thread than the test's. Number 0 matches
        // nothing, as the count is raised before it is compared.
        std::lock_guard lock(mutex_);
        fail_at_ = number;
        thrower_ = std::move(thrower);
    }

    void type_text(const std::string& utf8) override {
        _request("type:" + utf8);
        // Runs after the log entry and outside mutex_, so the callback may call set_focus(), which
        // takes that lock.
        if (on_type) on_type();
    }
    void press_key(const std::string& name) override { _request("key:" + name); }
    void press_copy() override {
        _request("copy");
        if (on_copy) on_copy();
    }
    void scroll(int amount) override { _request("scroll:" + std::to_string(amount)); }
    std::optional<std::uint64_t> focused_window() override {
        std::lock_guard lock(mutex_);
        return focus_;
    }
    // The window that has the focus from now on (nullopt: the system cannot tell).
    void set_focus(std::optional<std::uint64_t> window) {
        std::lock_guard lock(mutex_);
        focus_ = window;
    }

    std::function<void()> on_copy;  // what the focused application does on Ctrl+C
    std::function<void()> on_type;  // after each typed text

  private:
    // Counts, perhaps throws, then logs. With fail_request(3) the requests "type:one" and
    // "key:space" pass, the third throws without a log line, and the fourth passes again because
    // the count has moved on.
    void _request(std::string event) {
        std::function<void()> thrower;
        {
            std::lock_guard lock(mutex_);
            if (++count_ == fail_at_) thrower = thrower_;
        }
        // Called on a copy after the lock is released, so the thrower may use this fake without
        // deadlocking.
        if (thrower) thrower();
        log_->add(std::move(event));
    }

    std::shared_ptr<EventLog> log_;
    std::mutex mutex_;
    int count_ = 0;
    int fail_at_ = 0;
    std::function<void()> thrower_;
    // A known window that stays the same until a test calls set_focus().
    std::optional<std::uint64_t> focus_ = 1;
};

// The desktop's input watcher: press() is the user pressing a key somewhere.
class FakeUserInput {
  public:
    // The returned function refers to this object, which must outlive it. Each new watcher
    // replaces the stored callback, so press() reaches the latest one.
    std::function<std::unique_ptr<platform::UserInputWatcher>(platform::UserInputWatcher::Callback)>
    factory() {
        return [this](platform::UserInputWatcher::Callback on_input) {
            std::lock_guard lock(mutex_);
            on_input_ = std::move(on_input);
            return std::make_unique<Watcher>();
        };
    }
    void press() {
        std::lock_guard lock(mutex_);
        // Called with the lock held: the callback must not come back to press() or ask for a new
        // watcher. Before a watcher exists a press does nothing.
        if (on_input_) on_input_();
    }

  private:
    // Keeps no link to the callback, so destroying a watcher does not clear on_input_; use press()
    // only while the session that gave the callback is alive.
    struct Watcher : platform::UserInputWatcher {
        bool watching() const override { return true; }
    };
    std::mutex mutex_;
    platform::UserInputWatcher::Callback on_input_;
};

class FakeSnapshot : public platform::AppSnapshot {
  public:
    std::vector<std::string> get_all_open_applications() override {
        // Runs first and on the caller's thread, so a test can block or throw here before the list
        // is handed back.
        if (on_call) on_call();
        return applications;
    }
    std::vector<std::string> applications;
    std::function<void()> on_call;
};

class FakeSelection : public platform::SelectionReader {
  public:
    std::string read_selection() override {
        std::lock_guard lock(mutex);
        // Counted before the failure is thrown, so failed attempts count too.
        ++reads;
        if (failure) throw platform::SelectionError(*failure);
        return text;
    }

    std::mutex mutex;
    std::string text;
    int reads = 0;
    std::optional<std::string> failure;
};

class FakeClipboard : public platform::Clipboard {
  public:
    std::string get_text() override {
        std::lock_guard lock(mutex);
        ++reads;
        // With fail_read = 2 the first read works, the second throws and the third works again.
        // The default 0 never matches, as reads is at least 1 here.
        if (reads == fail_read) throw std::runtime_error("clipboard read failed");
        return text;
    }
    void set_text(const std::string& value) override {
        std::lock_guard lock(mutex);
        ++writes;
        // A failed write is counted but leaves the old text in place.
        if (fail_writes) throw std::runtime_error("clipboard write failed");
        text = value;
    }

    std::mutex mutex;
    std::string text;
    int reads = 0;
    int writes = 0;
    int fail_read = 0;  // 1-based number of the read that throws
    bool fail_writes = false;
};

class FakeSynthesizer : public speech::Synthesizer {
  public:
    void speak_text_async(const std::string& text) override {
        if (fail) throw std::runtime_error("audio device busy");
        spoken.push_back(text);
    }
    void set_error_handler(ErrorHandler handler) override { error_handler = std::move(handler); }

    std::vector<std::string> spoken;
    bool fail = false;
    ErrorHandler error_handler;
};

// A gate a fake holds its caller at: `hold` blocks until `open` (or `timeout`), and tells
// `wait_held` that somebody arrived.
class Gate {
  public:
    // Returns at once when the gate is already open. On a time-out it returns just the same, so a
    // forgotten open() slows a test down instead of hanging it.
    void hold(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // Never lowered, and open_ is never reset: a gate serves one round, and a test with
        // several rounds needs a new gate for each.
        ++held_;
        cv_.notify_all();
        cv_.wait_for(lock, timeout, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return held_ > 0; });
    }
    bool is_open() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int held_ = 0;
    bool open_ = false;
};

class FakeRecognizer : public speech::ContinuousRecognizer {
  public:
    // Joins the callback thread, since destroying a std::thread that is still joinable ends the
    // program.
    ~FakeRecognizer() override { close_callbacks(); }

    void connect_recognized(std::function<void(const speech::RecognitionResult&)> h) override {
        recognized = std::move(h);
    }
    void connect_canceled(std::function<void(const speech::CancellationDetails&)> h) override {
        canceled = std::move(h);
    }
    void connect_reconnecting(std::function<void(bool)> h) override { reconnecting = std::move(h); }
    void start_continuous_recognition() override {
        // The error leaves started false, as with a microphone that could not be opened.
        if (start_error) throw std::runtime_error(*start_error);
        started = true;
    }
    void stop_continuous_recognition() override {
        // Counted before the hook, so the number is right even when on_stop throws or blocks.
        ++stops;
        if (on_stop) on_stop();
    }
    void abort_continuous_recognition() override {
        ++aborts;
        if (on_abort) on_abort();
    }

    // On the caller's thread.
    void deliver(const std::string& text) {
        speech::RecognitionResult result;
        result.text = text;
        // Needs connect_recognized() to have been called; calling an empty std::function throws.
        recognized(result);
    }
    // On the fake's own callback thread, one at a time in order, as the real layer delivers.
    void deliver_later(const std::string& text) {
        std::lock_guard lock(callback_mutex_);
        // The thread starts with the first queued phrase, so tests that use only deliver() have
        // none.
        if (!callback_thread_.joinable()) {
            callback_thread_ = std::thread([this] { _run_callbacks(); });
        }
        queue_.push_back(text);
        callback_cv_.notify_all();
    }
    // Runs what is still queued, then ends the callback thread, as releasing the real one does.
    void close_callbacks() {
        std::function<void()> closing;
        {
            std::lock_guard lock(callback_mutex_);
            // Both the handle and this fake's destructor come here; the flag lets on_close run for
            // the first of them only.
            if (!closing_) closing = on_close;
            closing_ = true;
            callback_cv_.notify_all();
        }
        // Runs without the lock and before the join: a test may open a gate here that the callback
        // thread is held at, which would otherwise keep the join waiting until the gate's
        // time-out.
        if (closing) closing();
        // A thread cannot join itself, so a close that comes from inside a callback leaves the
        // join to a later call.
        if (callback_thread_.joinable() && callback_thread_.get_id() != std::this_thread::get_id())
            callback_thread_.join();
    }
    // Set when the session released the recogniser it was given.
    void note_released() {
        std::lock_guard lock(callback_mutex_);
        // Kept so a test can check which thread let go of the recogniser.
        released_on = std::this_thread::get_id();
        released = true;
        callback_cv_.notify_all();
    }
    bool wait_released(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(callback_mutex_);
        return callback_cv_.wait_for(lock, timeout, [this] { return released; });
    }

    std::function<void(const speech::RecognitionResult&)> recognized;
    std::function<void(const speech::CancellationDetails&)> canceled;
    std::function<void(bool)> reconnecting;
    std::optional<std::string> start_error;
    std::function<void()> on_stop;
    std::function<void()> on_abort;
    std::function<void()> on_close;  // once, when its callbacks begin to close
    bool started = false;
    // Atomic because a session may stop or abort on a thread of its own while the test reads the
    // count.
    std::atomic<int> stops{0};
    std::atomic<int> aborts{0};
    bool released = false;  // under the callback lock, like released_on
    std::thread::id released_on;

  private:
    void _run_callbacks() {
        std::unique_lock lock(callback_mutex_);
        for (;;) {
            callback_cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // Looks at the queue, not at closing_: with two phrases left when closing begins, both
            // are delivered before the thread ends.
            if (queue_.empty()) return;
            const std::string text = queue_.front();
            queue_.pop_front();
            // Unlocked during delivery, so deliver_later() can go on queueing while a handler is
            // slow.
            lock.unlock();
            deliver(text);
            lock.lock();
        }
    }

    std::mutex callback_mutex_;
    std::condition_variable callback_cv_;
    std::deque<std::string> queue_;
    bool closing_ = false;
    std::thread callback_thread_;
};

// What the session owns: it may drop it while the test still holds the fake behind it. Dropping
// it ends the fake's callbacks, as releasing a real recogniser does.
class FakeRecognizerHandle : public speech::ContinuousRecognizer {
  public:
    explicit FakeRecognizerHandle(std::shared_ptr<FakeRecognizer> fake) : fake_(std::move(fake)) {}
    ~FakeRecognizerHandle() override {
        // Callbacks end before the release is noted, so a successful wait_released() also means
        // that the queue has been worked off.
        fake_->close_callbacks();
        fake_->note_released();
    }
    void connect_recognized(std::function<void(const speech::RecognitionResult&)> h) override {
        fake_->connect_recognized(std::move(h));
    }
    void connect_canceled(std::function<void(const speech::CancellationDetails&)> h) override {
        fake_->connect_canceled(std::move(h));
    }
    void connect_reconnecting(std::function<void(bool)> h) override {
        fake_->connect_reconnecting(std::move(h));
    }
    void start_continuous_recognition() override { fake_->start_continuous_recognition(); }
    void stop_continuous_recognition() override { fake_->stop_continuous_recognition(); }
    void abort_continuous_recognition() override { fake_->abort_continuous_recognition(); }

  private:
    std::shared_ptr<FakeRecognizer> fake_;
};

// Hands out fake recognisers and keeps hold of them so tests can deliver results.
class FakeSpeechFactory : public speech::SpeechServiceFactory {
  public:
    std::unique_ptr<speech::ContinuousRecognizer> create_recognizer(
        const speech::SpeechConfig& config) override {
        configs.push_back(config);
        auto recognizer = std::make_shared<FakeRecognizer>();
        // The exchange empties next_start_error, so just this recogniser fails to start and the
        // next one works.
        if (next_start_error) recognizer->start_error = std::exchange(next_start_error, {});
        recognizers.push_back(recognizer);
        return std::make_unique<FakeRecognizerHandle>(recognizer);
    }
    std::unique_ptr<speech::Synthesizer> create_synthesizer(
        const speech::SpeechConfig& config) override {
        // Recorded before the possible failure, so a failed attempt shows up here too.
        synthesizer_configs.push_back(config);
        if (synthesizer_error) throw std::runtime_error("no speaker");
        auto synthesizer = std::make_unique<FakeSynthesizer>();
        // A bare pointer into what the caller now owns: valid only as long as the session keeps
        // its synthesizer.
        synthesizer_ptr = synthesizer.get();
        return synthesizer;
    }

    // Needs at least one created recogniser; back() on an empty vector is undefined.
    FakeRecognizer& last() { return *recognizers.back(); }

    std::vector<speech::SpeechConfig> configs;
    std::vector<speech::SpeechConfig> synthesizer_configs;
    std::vector<std::shared_ptr<FakeRecognizer>> recognizers;
    std::optional<std::string> next_start_error;
    bool synthesizer_error = false;
    FakeSynthesizer* synthesizer_ptr = nullptr;
};

}  // namespace zuxa::test
