/*
 * Writes and reads PCM audio in RIFF/WAVE form, with all numbers little-endian. The writer puts a
 * fixed 44-byte header before the samples. The reader walks the chunks, takes the format from one
 * and returns at the data chunk that follows it. It accepts data chunks whose size is unknown or
 * too large.
 */
#include "speech/azure/wav_audio.h"

namespace zuxa::azure {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

std::uint32_t get_u32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    // Starts at the highest byte: 80 3E 00 00 gives 0x3E80, which is 16000. The caller checks that
    // four bytes are there.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

std::uint16_t get_u16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

std::string WavAudio::make_header(int sample_rate, int channels, int bits_per_sample,
                                  std::uint32_t data_size) {
    std::string h;
    h.reserve(44);
    // Bytes for one sample across all channels: mono 16-bit gives 1 * 16 / 8 = 2, so 16000 Hz
    // needs 32000 bytes a second.
    const auto block_align = static_cast<std::uint16_t>(channels * bits_per_sample / 8);
    h += "RIFF";
    // The RIFF size leaves out its own 8 leading bytes, so 36 of the 44 count: 3200 bytes of
    // samples give 3236.
    put_u32(h, data_size == 0 ? 0 : data_size + 36);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);
    put_u16(h, static_cast<std::uint16_t>(channels));
    put_u32(h, static_cast<std::uint32_t>(sample_rate));
    put_u32(h, static_cast<std::uint32_t>(sample_rate) * block_align);
    put_u16(h, block_align);
    put_u16(h, static_cast<std::uint16_t>(bits_per_sample));
    h += "data";
    put_u32(h, data_size);
    return h;
}

std::string WavAudio::to_file() const {
    return make_header(sample_rate, channels, bits_per_sample,
                       static_cast<std::uint32_t>(pcm.size())) +
           pcm;
}

std::optional<WavAudio> WavAudio::parse(std::string_view file) {
    if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") {
        return std::nullopt;
    }
    WavAudio audio;
    bool have_format = false;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string_view id = file.substr(at, 4);
        const std::uint32_t size = get_u32(file, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            // Chunks longer than 16 bytes are accepted; the fields read here all lie in the first
            // 16.
            if (size < 16 || body + 16 > file.size()) return std::nullopt;
            if (get_u16(file, body) != 1) return std::nullopt;  // not PCM
            audio.channels = get_u16(file, body + 2);
            audio.sample_rate = static_cast<int>(get_u32(file, body + 4));
            audio.bits_per_sample = get_u16(file, body + 14);
            have_format = true;
        } else if (id == "data") {
            // Samples cannot be described without a format, so the format chunk has to come first.
            if (!have_format) return std::nullopt;
            // Streamed files carry 0 or 0xFFFFFFFF here: take what is there.
            std::size_t n = size;
            // A size that runs past the end is cut to the bytes present, so a truncated file still
            // yields its samples.
            if (n == 0 || body + n > file.size()) n = file.size() - body;
            audio.pcm.assign(file.substr(body, n));
            if (audio.channels < 1 || audio.sample_rate < 1 ||
                (audio.bits_per_sample != 8 && audio.bits_per_sample != 16 &&
                 audio.bits_per_sample != 32)) {
                return std::nullopt;
            }
            return audio;
        }
        // Chunks start at even offsets: one of 5 bytes is followed by a pad byte, so the next
        // begins 6 bytes after this body.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace zuxa::azure
