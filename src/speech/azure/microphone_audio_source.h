#pragma once

#include <memory>

#include "speech/azure/audio_source.h"

namespace zuxa::azure {

// The system's default microphone through Qt Multimedia, at 16 kHz 16-bit mono when the device
// offers it, else in its preferred format converted to that.
class MicrophoneAudioSource : public AudioSource {
  public:
    MicrophoneAudioSource();
    ~MicrophoneAudioSource() override;
    void start(PcmHandler on_pcm, ErrorHandler on_error) override;
    void stop() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zuxa::azure
