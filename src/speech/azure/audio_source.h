#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zuxa::azure {

// Where the recogniser reads its audio from: 16 kHz, 16-bit little-endian, mono PCM. The default
// is the system's default microphone; tests inject generated audio.
class AudioSource {
  public:
    using PcmHandler = std::function<void(const char* data, std::size_t size)>;
    using ErrorHandler = std::function<void(const std::string& message)>;

    virtual ~AudioSource() = default;
    // Called on the speech service thread; returns without waiting for the device. Throws
    // std::runtime_error when capture cannot start at all (no microphone, ...). A failure found
    // later, the device's opening included, goes to `on_error` as the whole sentence for the
    // user ("The microphone was lost: ..."); capture has ended then. The handlers may be called
    // from any thread until stop() returns.
    virtual void start(PcmHandler on_pcm, ErrorHandler on_error) = 0;
    // Called on the speech service thread; after it returns no handler is called any more.
    virtual void stop() = 0;
};

}  // namespace zuxa::azure
