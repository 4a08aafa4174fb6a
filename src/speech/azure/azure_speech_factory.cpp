/*
 * Creates recognisers and synthesisers from options fixed when the factory is built. Each create
 * call combines those stored options with the caller's config, so one factory can serve many calls
 * with different configs.
 */
#include "speech/azure/azure_speech_factory.h"

#include "speech/azure/microphone_audio_source.h"
#include "speech/azure/rest_synthesizer.h"
#include "speech/azure/websocket_recognizer.h"

namespace zuxa::azure {

AzureSpeechFactory::AzureSpeechFactory(RecognizerOptions recognizer_options,
                                       SynthesizerOptions synthesizer_options)
    : recognizer_options_(std::move(recognizer_options)),
      synthesizer_options_(std::move(synthesizer_options)) {}

std::unique_ptr<speech::ContinuousRecognizer> AzureSpeechFactory::create_recognizer(
    const speech::SpeechConfig& config) {
    return std::make_unique<WebSocketRecognizer>(config, recognizer_options_);
}

std::unique_ptr<speech::Synthesizer> AzureSpeechFactory::create_synthesizer(
    const speech::SpeechConfig& config) {
    return std::make_unique<RestSynthesizer>(config, synthesizer_options_);
}

std::unique_ptr<speech::SpeechServiceFactory> create_azure_speech_factory(
    std::vector<std::string> keys_to_scrub) {
    RecognizerOptions recognizer_options;
    // A copy, because the synthesiser options below still need the list; only that last use may
    // move it.
    recognizer_options.keys_to_scrub = keys_to_scrub;
    SynthesizerOptions synthesizer_options;
    synthesizer_options.keys_to_scrub = std::move(keys_to_scrub);
    return std::make_unique<AzureSpeechFactory>(std::move(recognizer_options),
                                                std::move(synthesizer_options));
}

bool audio_left_hanging() {
    // The count is static in the microphone class, so this can be asked at exit without holding a
    // factory or a source.
    return MicrophoneAudioSource::opens_left_hanging() > 0;
}

}  // namespace zuxa::azure
