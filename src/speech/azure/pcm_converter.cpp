/*
 * Brings captured audio to 16 kHz, 16-bit mono. convert() collects bytes in partial_ until they
 * make whole frames, _read_frame averages each frame into one float, and linear interpolation
 * writes its values through put_sample. partial_, previous_ and position_ carry over between
 * calls, so the chunks of one stream must go through one object, in order.
 */
#include "speech/azure/pcm_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zuxa::azure {

namespace {

int bytes_for(PcmConverter::SampleFormat f) {
    switch (f) {
        case PcmConverter::SampleFormat::UInt8:
            return 1;
        case PcmConverter::SampleFormat::Int16:
            return 2;
        case PcmConverter::SampleFormat::Int32:
        case PcmConverter::SampleFormat::Float:
            return 4;
    }
    return 2;
}

// Writes the low byte first, whatever the machine's byte order. Values outside -1..1 are clamped
// because scaling them would overflow 16 bits; 1.0 becomes 32767 and -1.0 becomes -32767.
void put_sample(std::string& out, float v) {
    const float clamped = std::clamp(v, -1.0f, 1.0f);
    const auto s = static_cast<std::int16_t>(std::lround(clamped * 32767.0f));
    out.push_back(static_cast<char>(s & 0xFF));
    out.push_back(static_cast<char>((s >> 8) & 0xFF));
}

}  // namespace

// A rate or channel count below 1 is raised to 1: a rate of 0 would give convert() a step of 0 and
// an endless loop, and 0 channels a division by zero.
PcmConverter::PcmConverter(int sample_rate, int channels, SampleFormat format)
    : sample_rate_(std::max(1, sample_rate)),
      channels_(std::max(1, channels)),
      format_(format),
      bytes_per_sample_(bytes_for(format)) {}

bool PcmConverter::is_identity() const {
    return sample_rate_ == TARGET_RATE && channels_ == 1 && format_ == SampleFormat::Int16;
}

float PcmConverter::_read_frame(const char* frame) const {
    float sum = 0.0f;
    for (int c = 0; c < channels_; ++c) {
        const char* p = frame + c * bytes_per_sample_;
        switch (format_) {
            case SampleFormat::UInt8:
                sum += (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
                break;
            case SampleFormat::Int16: {
                std::int16_t v;
                std::memcpy(&v, p, 2);
                sum += static_cast<float>(v) / 32768.0f;
                break;
            }
            case SampleFormat::Int32: {
                std::int32_t v;
                std::memcpy(&v, p, 4);
                sum += static_cast<float>(v) / 2147483648.0f;
                break;
            }
            case SampleFormat::Float: {
                float v;
                std::memcpy(&v, p, 4);
                sum += v;
                break;
            }
        }
    }
    return sum / static_cast<float>(channels_);
}

void PcmConverter::convert(std::string_view input, std::string& out) {
    if (is_identity()) {
        partial_.append(input);
        // Of 5 bytes held, 4 go out and the odd one waits for the other half of its sample.
        const std::size_t whole = partial_.size() & ~std::size_t{1};
        out.append(partial_, 0, whole);
        partial_.erase(0, whole);
        return;
    }
    partial_.append(input);
    const std::size_t frame_bytes = static_cast<std::size_t>(bytes_per_sample_ * channels_);
    const std::size_t frames = partial_.size() / frame_bytes;
    std::vector<float> samples;
    samples.reserve(frames + 1);
    if (have_previous_) samples.push_back(previous_);
    for (std::size_t i = 0; i < frames; ++i)
        samples.push_back(_read_frame(&partial_[i * frame_bytes]));
    partial_.erase(0, frames * frame_bytes);
    // Interpolation needs two neighbours; a lone first frame is kept as previous_ with position_
    // still 0.
    if (samples.size() < 2) {
        if (!samples.empty()) {
            previous_ = samples.back();
            have_previous_ = true;
        }
        return;
    }
    // Output sample k lies at position_ + k * step input frames from samples[0].
    const double step = static_cast<double>(sample_rate_) / TARGET_RATE;
    // At 48 kHz the step is 3: a first call with 480 frames writes 160 samples, at 0, 3 and so on
    // to 477, and leaves pos at 480. Less last (479) that is a position_ of 1, counted next time
    // from the carried frame 479, so the output goes on at frame 480.
    double pos = position_;
    const double last = static_cast<double>(samples.size() - 1);
    while (pos < last) {
        const auto i = static_cast<std::size_t>(pos);
        const double frac = pos - static_cast<double>(i);
        const float a = samples[i];
        const float b = samples[i + 1];
        put_sample(out, static_cast<float>(a + (b - a) * frac));
        pos += step;
    }
    // Carry the last input sample over: the next call starts from it.
    position_ = pos - last;
    previous_ = samples.back();
    have_previous_ = true;
}

}  // namespace zuxa::azure
