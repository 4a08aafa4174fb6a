#pragma once

#include <functional>
#include <string>

#include "speech/azure/wav_audio.h"

namespace zuxa::azure {

// Where synthesised speech is played. The default is the system's default speaker; tests inject
// a recorder.
class AudioOutput {
  public:
    using DoneHandler = std::function<void(const std::string& error)>;  // empty: played

    virtual ~AudioOutput() = default;
    // Called on the speech service thread; must not block. `done` is called once, on that thread.
    virtual void play(const WavAudio& audio, DoneHandler done) = 0;
    // Stops whatever is playing, without calling its `done`.
    virtual void stop() = 0;
};

}  // namespace zuxa::azure
