#include "speech/azure/azure_speech_factory.h"

#include "speech/azure/rest_synthesizer.h"
#include "speech/azure/websocket_recognizer.h"

namespace zuxa::azure {

AzureSpeechFactory::AzureSpeechFactory(RecognizerOptions recognizer_options,
                                       SynthesizerOptions synthesizer_options)
    : recognizer_options_(std::move(recognizer_options)),
      synthesizer_options_(std::move(synthesizer_options)) {}

std::unique_ptr<ContinuousRecognizer> AzureSpeechFactory::create_recognizer(
    const SpeechConfig& config) {
    return std::make_unique<WebSocketRecognizer>(config, recognizer_options_);
}

std::unique_ptr<Synthesizer> AzureSpeechFactory::create_synthesizer(const SpeechConfig& config) {
    return std::make_unique<RestSynthesizer>(config, synthesizer_options_);
}

std::unique_ptr<SpeechServiceFactory> create_azure_speech_factory() {
    return std::make_unique<AzureSpeechFactory>();
}

}  // namespace zuxa::azure
