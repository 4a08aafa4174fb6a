#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuxa::azure {

// Uncompressed PCM with its format, as read from or written to a RIFF/WAVE file.
struct WavAudio {
    int sample_rate = 16000;
    int channels = 1;
    int bits_per_sample = 16;
    std::string pcm;

    // The 44-byte header. With `data_size` 0 the RIFF and data sizes stay 0 (length unknown), as
    // the recognition protocol's first audio message of a turn expects.
    static std::string make_header(int sample_rate, int channels, int bits_per_sample,
                                   std::uint32_t data_size);
    std::string to_file() const;
    // Reads a PCM (format 1) RIFF/WAVE file; nothing when it is not one.
    static std::optional<WavAudio> parse(std::string_view file);
};

}  // namespace zuxa::azure
