#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/azure/audio_output.h"
#include "speech/azure/ssml.h"

namespace zuxa::azure {

struct SynthesizerOptions {
    // Where the audio is played; empty: the default speaker.
    std::function<std::unique_ptr<AudioOutput>()> audio_output_factory;
    // Secrets besides the subscription key (the language-model key) that never reach an error
    // text.
    std::vector<std::string> keys_to_scrub;
    std::string voice = DEFAULT_VOICE;
    std::string language = "en-US";
    std::chrono::milliseconds request_timeout{20000};
};

}  // namespace zuxa::azure
