#pragma once

// The one wrapper around libsoxr: streaming sample-rate conversion of
// interleaved 32-bit frames at libsoxr's HQ setting, single-threaded (the
// repair runs several conversions side by side instead). One object per
// stream and thread. Failures throw std::runtime_error; in a build without
// libsoxr (STEMDESK_HAVE_SOXR undefined) the constructor throws.

#include <cstddef>
#include <memory>
#include <vector>

#include "audio/rate_converter.h"

namespace stemdesk {

class HqResampler : public RateConverter {
public:
    HqResampler(int orig_sr, int target_sr, int channels);
    ~HqResampler() override;
    HqResampler(const HqResampler&) = delete;
    HqResampler& operator=(const HqResampler&) = delete;

    Conversion convert(const float* in, std::size_t in_frames, float* out, std::size_t out_capacity) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The frame count of an HQ conversion: ⌈N × (target ÷ orig)⌉ with the
// quotient and product in double precision (44100 frames from 44100 Hz to
// 48000 Hz give 48001, as the quotient rounds a hair above 48000/44100).
std::size_t hq_output_frames(std::size_t n, int orig_sr, int target_sr);

// Feeds `frames` frames of `channels` channels to `converter` (nullptr: the
// input has ended) and appends to `out` all it makes of them.
void convert_all(RateConverter& converter, const float* in, std::size_t frames, std::size_t channels,
    std::vector<float>& out);

}  // namespace stemdesk
