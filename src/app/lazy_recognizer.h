#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "speech/speech_service.h"

namespace zuxa {

// A recogniser made on a thread of its own when recognition starts, so that the first Start
// returns at once while the vendor's module is loaded. Its handlers go to the real recogniser
// unchanged. A recogniser that cannot be made or started arrives as a cancellation
// (RuntimeError, with the reason), as every failure after the start does.
class LazyRecognizer : public speech::ContinuousRecognizer {
  public:
    using Create = std::function<std::unique_ptr<speech::ContinuousRecognizer>()>;
    explicit LazyRecognizer(Create create) : create_(std::move(create)) {}
    ~LazyRecognizer() override;
    LazyRecognizer(const LazyRecognizer&) = delete;
    LazyRecognizer& operator=(const LazyRecognizer&) = delete;

    void connect_recognized(std::function<void(const speech::RecognitionResult&)> handler) override;
    void connect_canceled(std::function<void(const speech::CancellationDetails&)> handler) override;
    void connect_notice(std::function<void(const std::string&)> handler) override;
    void connect_reconnecting(std::function<void(bool retrying)> handler) override;
    void start_continuous_recognition() override;
    void stop_continuous_recognition() override;
    void abort_continuous_recognition() override;

  private:
    void _make_and_start();
    void _join_maker();

    Create create_;
    std::function<void(const speech::RecognitionResult&)> recognized_;
    std::function<void(const speech::CancellationDetails&)> canceled_;
    std::function<void(const std::string&)> notice_;
    std::function<void(bool)> reconnecting_;
    std::mutex mutex_;  // guards what follows; held while the real recogniser starts
    std::shared_ptr<speech::ContinuousRecognizer> real_;
    bool started_ = false;
    bool ended_ = false;  // stopped or aborted: a recogniser made after it is not started
    std::thread maker_;
};

}  // namespace zuxa
