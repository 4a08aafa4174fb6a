#pragma once

#include <memory>

#include "speech/azure/audio_output.h"

namespace zuxa::azure {

// The system's default speaker through Qt Multimedia.
class SpeakerAudioOutput : public AudioOutput {
  public:
    SpeakerAudioOutput();
    ~SpeakerAudioOutput() override;
    void play(const WavAudio& audio, DoneHandler done) override;
    void stop() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zuxa::azure
