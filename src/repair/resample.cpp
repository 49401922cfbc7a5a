/*
 * Converts interleaved audio from one sample rate to another and predicts the length of the
 * result. _resample_if_needed() picks the route: unchanged at equal rates, else through
 * HqResampler when HAS_HQ_RESAMPLER is set, else through a Kaiser-windowed polyphase filter.
 * resampled_frames() makes the same choices in the same order, so its count matches what the
 * conversion returns; a change to one must be made in the other.
 */
#include "repair/resample.h"

#include <QString>

#include <cmath>
#include <numeric>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "core/tools.h"
#include "repair/hq_resampler.h"
#include "repair/parallel.h"

namespace stemdesk {

namespace {

constexpr double KAISER_BETA = 5.0;

void check_rates(int orig_sr, int target_sr)
{
    if (orig_sr < 1 || target_sr < 1)
        throw std::invalid_argument(
            QStringLiteral("Cannot resample from %1 Hz to %2 Hz").arg(orig_sr).arg(target_sr).toStdString());
}

// Windowed-sinc low-pass of `taps` taps (odd) with its cut-off at `cutoff`
// of Nyquist, scaled to unit gain at 0 Hz.
std::vector<double> kaiser_lowpass(std::size_t taps, double cutoff)
{
    // The centre tap falls on a whole index because `taps` is odd, so m is exactly 0 there and
    // needs the sinc's limit of 1. The max() keeps rounding at the outermost taps from giving
    // sqrt() a negative value.
    std::vector<double> h(taps);
    const double alpha = 0.5 * static_cast<double>(taps - 1);
    const double i0_beta = std::cyl_bessel_i(0.0, KAISER_BETA);
    for (std::size_t n = 0; n < taps; ++n) {
        const double m = static_cast<double>(n) - alpha;
        const double arg = std::numbers::pi * cutoff * m;
        const double sinc = m == 0.0 ? 1.0 : std::sin(arg) / arg;
        const double r = m / alpha;
        const double window = std::cyl_bessel_i(0.0, KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        h[n] = cutoff * sinc * window;
    }
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& v : h)
        v /= sum;
    return h;
}

// The reduced ratio up / down of a conversion.
std::pair<std::size_t, std::size_t> polyphase_ratio(int orig_sr, int target_sr)
{
    // For 44100 to 48000 Hz the divisor is 300, giving up = 160 and down = 147.
    const auto g = std::gcd(orig_sr, target_sr);
    return {static_cast<std::size_t>(target_sr / g), static_cast<std::size_t>(orig_sr / g)};
}

}  // namespace

std::size_t resampled_frames(std::size_t n, int orig_sr, int target_sr)
{
    check_rates(orig_sr, target_sr);
    if (orig_sr == target_sr)
        return n;
    if (HAS_HQ_RESAMPLER)
        return hq_output_frames(n, orig_sr, target_sr);
    const auto [up, down] = polyphase_ratio(orig_sr, target_sr);
    // Rounds up: one frame at 160 / 147 gives (160 + 146) / 147 = 2 frames.
    return (n * up + down - 1) / down;
}

Signal resample_polyphase(SignalView x, int orig_sr, int target_sr)
{
    check_rates(orig_sr, target_sr);
    const auto [up, down] = polyphase_ratio(orig_sr, target_sr);
    const std::size_t n = x.frames();
    const auto channels = static_cast<std::size_t>(x.channels);
    if (up == down)
        return Signal{std::vector<float>(x.data.begin(), x.data.end()), x.channels};

    // Ten zero crossings of the sinc on each side; at 160 / 147 that is 1600, so 3201 taps.
    const std::size_t half_len = 10 * std::max(up, down);
    std::vector<double> h = kaiser_lowpass(2 * half_len + 1, 1.0 / static_cast<double>(std::max(up, down)));
    // Upsampling puts up - 1 zeros between samples, which divides the level by `up`; this restores
    // it.
    for (double& v : h)
        v *= static_cast<double>(up);

    const std::size_t n_out = (n * up + down - 1) / down;
    Signal out{std::vector<float>(n_out * channels), x.channels};
    const std::size_t last_tap = h.size() - 1;
    // Channels share no output samples, as each writes only its own interleaved positions.
    parallel_for(channels, [&](std::size_t c, std::size_t) {
        for (std::size_t j = 0; j < n_out; ++j) {
            // Output j is the upsampled, filtered signal at t = j·down +
            // half_len, which sums x[i]·h[t − i·up] over the taps in reach.
            const std::size_t t = j * down + half_len;
            const std::size_t i_first = t > last_tap ? (t - last_tap + up - 1) / up : 0;
            // With empty input n - 1 would wrap, but n_out is then 0 and the loop does not run.
            const std::size_t i_last = std::min(n - 1, t / up);
            double acc = 0.0;
            for (std::size_t i = i_first; i <= i_last && i < n; ++i)
                acc += static_cast<double>(x.data[i * channels + c]) * h[t - i * up];
            out.data[j * channels + c] = static_cast<float>(acc);
        }
    });
    return out;
}

Signal resample_hq(SignalView x, int orig_sr, int target_sr)
{
    check_rates(orig_sr, target_sr);
    Signal out{{}, x.channels};
    const std::size_t frames = hq_output_frames(x.frames(), orig_sr, target_sr);
    out.data.reserve(frames * static_cast<std::size_t>(x.channels));
    HqResampler resampler(orig_sr, target_sr, x.channels);
    resampler.process(x.data.data(), x.frames(), out.data);
    resampler.finish(out.data);
    // Trims or zero-pads to the exact predicted length.
    out.data.resize(frames * static_cast<std::size_t>(x.channels), 0.0f);
    return out;
}

Signal _resample_if_needed(Signal x, int orig_sr, int target_sr)
{
    check_rates(orig_sr, target_sr);
    if (orig_sr == target_sr)
        return x;
    if (HAS_HQ_RESAMPLER)
        return resample_hq(x, orig_sr, target_sr);
    return resample_polyphase(x, orig_sr, target_sr);
}

}  // namespace stemdesk
