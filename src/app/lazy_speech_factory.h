#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "speech/speech_service.h"

namespace zuxa {

// The speech vendor's factory, loaded when it is first needed instead of at start-up: the
// session gets this one. Until the vendor is loaded it hands out a LazyRecognizer and a
// LazySynthesizer, which load it on their own threads; afterwards the vendor's own recognisers
// and synthesisers.
class LazySpeechFactory : public speech::SpeechServiceFactory {
  public:
    // Gives the vendor's factory; throws std::runtime_error when it cannot be had (and is
    // called again the next time).
    using Load = std::function<std::unique_ptr<speech::SpeechServiceFactory>()>;
    explicit LazySpeechFactory(Load load);

    std::unique_ptr<speech::ContinuousRecognizer> create_recognizer(
        const speech::SpeechConfig& config) override;
    std::unique_ptr<speech::Synthesizer> create_synthesizer(
        const speech::SpeechConfig& config) override;

  private:
    struct Vendor {
        Load load;
        std::mutex loading;
        std::mutex mutex;  // guards factory
        std::shared_ptr<speech::SpeechServiceFactory> factory;
        std::shared_ptr<speech::SpeechServiceFactory> get();
        std::shared_ptr<speech::SpeechServiceFactory> loaded();
    };
    std::shared_ptr<Vendor> vendor_;
};

}  // namespace zuxa
