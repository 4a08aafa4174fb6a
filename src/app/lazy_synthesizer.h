#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "speech/speech_service.h"

namespace zuxa {

// A synthesiser made when it first speaks, so that the session can hold one from its start
// while the vendor's module is loaded by the first read-aloud (on the speech callback thread).
// One that cannot be made makes that call throw, as a synthesiser that cannot speak does; the
// next call tries again.
class LazySynthesizer : public speech::Synthesizer {
  public:
    using Create = std::function<std::unique_ptr<speech::Synthesizer>()>;
    explicit LazySynthesizer(Create create) : create_(std::move(create)) {}

    void speak_text_async(const std::string& text) override;
    void set_error_handler(ErrorHandler handler) override;

  private:
    Create create_;
    std::mutex mutex_;
    std::unique_ptr<speech::Synthesizer> real_;
    ErrorHandler handler_;
};

}  // namespace zuxa
