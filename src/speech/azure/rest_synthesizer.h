#pragma once

#include <memory>
#include <mutex>

#include "speech/azure/synthesizer_options.h"
#include "speech/speech_service.h"

namespace zuxa::azure {

class CallbackDispatcher;
class SynthesisWorker;

// Speech output through the text-to-speech REST call, played on the default speaker. The
// request and the playback run on the layer's speech service thread; errors reach the handler
// on this synthesiser's own callback thread.
class RestSynthesizer : public speech::Synthesizer {
  public:
    explicit RestSynthesizer(speech::SpeechConfig config, SynthesizerOptions options = {});
    ~RestSynthesizer() override;
    RestSynthesizer(const RestSynthesizer&) = delete;
    RestSynthesizer& operator=(const RestSynthesizer&) = delete;

    void speak_text_async(const std::string& text) override;
    void set_error_handler(ErrorHandler handler) override;

  private:
    struct Handler;
    std::shared_ptr<Handler> handler_;
    std::unique_ptr<CallbackDispatcher> dispatcher_;
    SynthesisWorker* worker_ = nullptr;  // lives on the service thread
};

}  // namespace zuxa::azure
