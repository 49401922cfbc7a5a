#pragma once

// The interface of the repair's streaming sample-rate converters
// (HqResampler, PolyphaseResampler): interleaved 32-bit frames in, the
// same at the new rate out, pulled in pieces of the caller's choosing so
// that neither side ever holds more than a block. One object per stream
// and thread.

#include <cstddef>

namespace stemdesk {

// What one call took and made, in frames.
struct Conversion {
    std::size_t taken = 0;
    std::size_t made = 0;
};

class RateConverter {
public:
    virtual ~RateConverter() = default;

    // Takes up to `in_frames` frames from `in` and writes up to
    // `out_capacity` frames to `out`. `in` == nullptr ends the input: such
    // calls give the rest of the output, and make nothing once it is all
    // out. A call that takes and makes nothing wants more input.
    virtual Conversion convert(const float* in, std::size_t in_frames, float* out, std::size_t out_capacity) = 0;
};

}  // namespace stemdesk
