#pragma once

#include <chrono>
#include <memory>

#include "speech/azure/audio_source.h"

namespace zuxa::azure {

// The system's default microphone through Qt Multimedia, at 16 kHz 16-bit mono when the device
// offers it, else in its preferred format converted to that.
//
// The device is opened and read on a capture thread, never on the speech service thread: Qt
// 6.4's PulseAudio source waits for ever for a stream the audio server refused (a server that
// came back without the microphone Qt still lists), and that wait must not take the service
// thread with it. An open that has not returned within `open_timeout` is reported as a failure;
// its thread is left behind (see opens_left_hanging) and later captures get a new one.
class MicrophoneAudioSource : public AudioSource {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_OPEN_TIMEOUT{3000};

    explicit MicrophoneAudioSource(std::chrono::milliseconds open_timeout = DEFAULT_OPEN_TIMEOUT);
    ~MicrophoneAudioSource() override;
    // Throws when the system has no microphone or it offers no usable format; the opening itself
    // runs on and reports through `on_error`.
    void start(PcmHandler on_pcm, ErrorHandler on_error) override;
    void stop() override;

    // Device opens that never returned, in this process. Their threads wait inside the audio
    // library for good, and tearing that library down waits for them: a process with such a
    // thread must end without running its exit handlers.
    static int opens_left_hanging();

  private:
    struct Capture;
    std::chrono::milliseconds open_timeout_;
    std::shared_ptr<Capture> capture_;
};

}  // namespace zuxa::azure
