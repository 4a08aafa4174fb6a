#pragma once

#include "speech/azure/recognizer_options.h"
#include "speech/azure/speech_service.h"
#include "speech/azure/synthesizer_options.h"

namespace zuxa::azure {

// The real recogniser and synthesiser over the service's WebSocket and REST protocols.
class AzureSpeechFactory : public SpeechServiceFactory {
  public:
    AzureSpeechFactory(RecognizerOptions recognizer_options = {},
                       SynthesizerOptions synthesizer_options = {});
    std::unique_ptr<ContinuousRecognizer> create_recognizer(const SpeechConfig& config) override;
    std::unique_ptr<Synthesizer> create_synthesizer(const SpeechConfig& config) override;

  private:
    RecognizerOptions recognizer_options_;
    SynthesizerOptions synthesizer_options_;
};

}  // namespace zuxa::azure
