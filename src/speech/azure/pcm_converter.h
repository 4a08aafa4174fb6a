#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuxa::azure {

// Turns captured audio in whatever format the device offers into 16 kHz, 16-bit, mono PCM:
// channels are averaged and the rate is changed by linear interpolation, keeping the position
// between calls so that chunk boundaries leave no clicks or gaps.
class PcmConverter {
  public:
    enum class SampleFormat { UInt8, Int16, Int32, Float };
    static constexpr int TARGET_RATE = 16000;

    PcmConverter(int sample_rate, int channels, SampleFormat format);
    bool is_identity() const;
    // Appends the converted samples of `input` (whole frames; a partial frame is kept) to `out`.
    void convert(std::string_view input, std::string& out);

  private:
    float _read_frame(const char* frame) const;

    int sample_rate_;
    int channels_;
    SampleFormat format_;
    int bytes_per_sample_;
    std::string partial_;
    double position_ = 0.0;  // next output sample, in input frames from `previous_`
    float previous_ = 0.0f;
    bool have_previous_ = false;
};

}  // namespace zuxa::azure
