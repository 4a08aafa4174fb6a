/*
 * Hands the making and starting of the real recogniser to maker_, while the caller's thread only
 * stores handlers and flags. The handlers must be connected before the start, because the maker
 * thread reads them without a lock. Stop waits for that thread, abort does not, and both set
 * ended_, which the maker checks before it starts anything.
 */
#include "app/lazy_recognizer.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace zuxa {

LazyRecognizer::~LazyRecognizer() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    _join_maker();
}

void LazyRecognizer::connect_recognized(
    std::function<void(const speech::RecognitionResult&)> handler) {
    recognized_ = std::move(handler);
}
void LazyRecognizer::connect_canceled(
    std::function<void(const speech::CancellationDetails&)> handler) {
    canceled_ = std::move(handler);
}
void LazyRecognizer::connect_notice(std::function<void(const std::string&)> handler) {
    notice_ = std::move(handler);
}
void LazyRecognizer::connect_reconnecting(std::function<void(bool retrying)> handler) {
    reconnecting_ = std::move(handler);
}

void LazyRecognizer::start_continuous_recognition() {
    std::lock_guard lock(mutex_);
    // started_ is not cleared again, so an object starts once and a second call does nothing.
    if (started_) return;
    started_ = true;
    maker_ = std::thread([this] { _make_and_start(); });
}

void LazyRecognizer::stop_continuous_recognition() {
    // A stop right after the start waits for the recogniser being made, then stops it.
    _join_maker();
    std::shared_ptr<speech::ContinuousRecognizer> real;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        real = real_;
    }
    if (real) real->stop_continuous_recognition();
}

void LazyRecognizer::abort_continuous_recognition() {
    // Never waits for the module: a recogniser made after this is dropped unstarted.
    std::shared_ptr<speech::ContinuousRecognizer> real;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        real = real_;
    }
    if (real) real->abort_continuous_recognition();
}

void LazyRecognizer::_make_and_start() {
    std::string problem;
    try {
        std::shared_ptr<speech::ContinuousRecognizer> made = create_();
        if (!made) throw std::runtime_error("no speech recognizer");
        if (recognized_) made->connect_recognized(recognized_);
        if (canceled_) made->connect_canceled(canceled_);
        if (notice_) made->connect_notice(notice_);
        if (reconnecting_) made->connect_reconnecting(reconnecting_);
        std::lock_guard lock(mutex_);
        // Checked under the same lock that publishes real_: an abort before this point prevents
        // the start, and a later one finds real_ and aborts it.
        if (ended_) return;
        real_ = made;
        made->start_continuous_recognition();
        return;
    } catch (const std::exception& error) {
        problem = error.what();
    } catch (...) {
        problem = "unknown failure";
    }
    {
        std::lock_guard lock(mutex_);
        // Needed when the start itself threw, as real_ was already set then. Unwinding has
        // released the lock from the try block, so taking it again does not deadlock.
        real_.reset();
        if (ended_) return;
    }
    speech::CancellationDetails details;
    details.reason = speech::CancellationReason::Error;
    details.error_code = speech::CancellationErrorCode::RuntimeError;
    details.error_details = problem;
    // The last thing this thread does with the object: the handler may end it.
    const auto handler = canceled_;
    // Called without the lock and through a local copy, so the std::function being run survives if
    // the handler destroys this object.
    if (handler) handler(details);
}

void LazyRecognizer::_join_maker() {
    if (!maker_.joinable()) return;
    // A handler called on the maker thread may stop or destroy this object; a thread cannot join
    // itself, so it is detached and runs out alone.
    if (maker_.get_id() == std::this_thread::get_id()) {
        maker_.detach();
        return;
    }
    maker_.join();
}

}  // namespace zuxa
