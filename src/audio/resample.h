#pragma once

// Sample-rate conversion of whole signals for the repair: the HQ path
// through libsoxr and the polyphase FIR path used where libsoxr is missing.
// Stateless; safe on any thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "audio/signal.h"
#include "audio/rate_converter.h"

namespace stemdesk {

// Polyphase conversion by the reduced ratio up/down (g = gcd of the rates,
// up = target/g, down = orig/g): per channel, upsample by `up`, filter with
// a linear-phase FIR of 20 × max(up, down) + 1 taps (ideal low-pass at
// 1/max(up, down) of Nyquist, Kaiser window β = 5, unit gain at 0 Hz, times
// up), downsample by `down`. The filter's delay is compensated (output frame
// j lies at input time j × down / up), input beyond either end counts as
// zero, and the result has ⌈N × up / down⌉ frames. Computed in double,
// returned in 32-bit. Available in every build.
Signal resample_polyphase(SignalView x, int orig_sr, int target_sr);

// The signal at target_sr: x itself when the rates are equal; otherwise
// libsoxr at its HQ setting when HAS_HQ_RESAMPLER is set (output cut or
// zero-extended to hq_output_frames()), else resample_polyphase().
// Rates must be positive (std::invalid_argument).
Signal resample_if_needed(Signal x, int orig_sr, int target_sr);

// The frame count resample_if_needed() gives for n frames: n at equal
// rates, hq_output_frames() with HAS_HQ_RESAMPLER, else ⌈n × up / down⌉.
std::size_t resampled_frames(std::size_t n, int orig_sr, int target_sr);

// The HQ path alone, for callers that already know libsoxr is present.
Signal resample_hq(SignalView x, int orig_sr, int target_sr);

// resample_polyphase() as a stream: the same outputs, bit for bit, from
// input that arrives in pieces. Holds the filter and about one piece of
// input. Output frame j is made once the input it reaches is known (or the
// input has ended); the output ends at ⌈N × up / down⌉ frames.
class PolyphaseResampler : public RateConverter {
public:
    PolyphaseResampler(int orig_sr, int target_sr, int channels);

    Conversion convert(const float* in, std::size_t in_frames, float* out, std::size_t out_capacity) override;

private:
    std::size_t make(float* out, std::size_t out_capacity);

    std::size_t up_;
    std::size_t down_;
    std::size_t half_len_;
    std::size_t channels_;
    std::vector<double> taps_;
    std::vector<float> input_;      // frames from input_base_ on
    std::size_t input_base_ = 0;
    std::size_t received_ = 0;
    bool ended_ = false;
    std::size_t next_ = 0;          // the next output frame
};

// The converter resample_if_needed() would use for these rates, as a
// stream: HqResampler with HAS_HQ_RESAMPLER, else PolyphaseResampler.
std::unique_ptr<RateConverter> make_rate_converter(int orig_sr, int target_sr, int channels);

}  // namespace stemdesk
