#pragma once

#include <memory>
#include <string>
#include <vector>

#include "speech/azure/recognizer_options.h"
#include "speech/azure/synthesizer_options.h"
#include "speech/speech_service.h"

namespace zuxa::azure {

// The real recogniser and synthesiser over the service's WebSocket and REST protocols.
class AzureSpeechFactory : public speech::SpeechServiceFactory {
  public:
    AzureSpeechFactory(RecognizerOptions recognizer_options = {},
                       SynthesizerOptions synthesizer_options = {});
    std::unique_ptr<speech::ContinuousRecognizer> create_recognizer(
        const speech::SpeechConfig& config) override;
    std::unique_ptr<speech::Synthesizer> create_synthesizer(
        const speech::SpeechConfig& config) override;

  private:
    RecognizerOptions recognizer_options_;
    SynthesizerOptions synthesizer_options_;
};

// The factory the app hands to the session, with the default options. Every error text of its
// recognisers and synthesisers has the subscription key and every one of `keys_to_scrub` (the
// other services' keys) replaced.
std::unique_ptr<speech::SpeechServiceFactory> create_azure_speech_factory(
    std::vector<std::string> keys_to_scrub = {});

// True when a device open inside the audio library never returned (a microphone the audio
// server no longer has, see MicrophoneAudioSource). Its thread waits there for good and the
// library's teardown would wait for it: the process must then end without its exit handlers.
bool audio_left_hanging();

}  // namespace zuxa::azure
