/*
 * Converts audio between sample rates, through HqResampler where HAS_HQ_RESAMPLER is set and
 * otherwise through a windowed-sinc filter designed here. Whole signals take the same road as
 * streams: convert_whole() feeds a RateConverter until the expected frame count is reached. In
 * PolyphaseResampler, convert() accepts input and make() turns it into output; they share counters
 * that run over the whole stream, so the way input is cut into pieces does not change the samples.
 * The rounded-up frame count is computed in resampled_frames(), make() and resample_polyphase(),
 * and these must agree, or tails get cut or padded with zeros.
 */
#include "audio/resample.h"

#include <QString>

#include <cmath>
#include <limits>
#include <numeric>
#include <numbers>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/tools.h"
#include "audio/hq_resampler.h"

namespace stemdesk {

namespace {

constexpr double KAISER_BETA = 5.0;

// Runs before any ratio is formed: with both rates at least 1 the gcd is at least 1, so the later
// divisions are defined.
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
    std::vector<double> h(taps);
    const double alpha = 0.5 * static_cast<double>(taps - 1);
    const double i0_beta = std::cyl_bessel_i(0.0, KAISER_BETA);
    for (std::size_t n = 0; n < taps; ++n) {
        const double m = static_cast<double>(n) - alpha;
        const double arg = std::numbers::pi * cutoff * m;
        // The centre tap would be 0 / 0, so the limit of sin(x) / x is put in directly.
        const double sinc = m == 0.0 ? 1.0 : std::sin(arg) / arg;
        const double r = m / alpha;
        // r runs from -1 to 1 across the filter; the max() keeps a rounding error at the ends from
        // giving a negative root.
        const double window = std::cyl_bessel_i(0.0, KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        h[n] = cutoff * sinc * window;
    }
    // Cutting the sinc short shifts its gain slightly, so it is normalised by the real sum rather
    // than by theory.
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& v : h)
        v /= sum;
    return h;
}

// The reduced ratio up / down of a conversion.
std::pair<std::size_t, std::size_t> polyphase_ratio(int orig_sr, int target_sr)
{
    // For example 44100 to 48000 Hz has g = 300, giving up = 160 and down = 147.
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
    // Rounds up: 1000 frames at 160 / 147 are 1088.4, so 1089.
    return (n * up + down - 1) / down;
}

PolyphaseResampler::PolyphaseResampler(int orig_sr, int target_sr, int channels)
{
    check_rates(orig_sr, target_sr);
    if (channels < 1)
        throw std::invalid_argument(QStringLiteral("Cannot resample %1 channels").arg(channels).toStdString());
    std::tie(up_, down_) = polyphase_ratio(orig_sr, target_sr);
    channels_ = static_cast<std::size_t>(channels);
    // Ten zero crossings of the sinc on each side; 160 / 147 gives half_len_ = 1600 and 3201 taps.
    half_len_ = 10 * std::max(up_, down_);
    taps_ = kaiser_lowpass(2 * half_len_ + 1, 1.0 / static_cast<double>(std::max(up_, down_)));
    // Upsampling puts up - 1 zeros between inputs, so each output meets only about one in `up`
    // taps; this gain restores the level.
    for (double& v : taps_)
        v *= static_cast<double>(up_);
}

Conversion PolyphaseResampler::convert(const float* in, std::size_t in_frames, float* out, std::size_t out_capacity)
{
    // Input is taken only when no more output can be made without it, so
    // that at most one piece of input waits here.
    Conversion done;
    done.made = make(out, out_capacity);
    // A full `out` returns with nothing taken, so the caller must offer the same input again. Once
    // ended_ is set, later input is ignored.
    if (done.made == out_capacity || ended_)
        return done;
    if (!in) {
        ended_ = true;
    } else {
        // A piece is taken whole or not at all, whatever its size, so input_ grows with the pieces
        // the caller passes.
        input_.insert(input_.end(), in, in + in_frames * channels_);
        received_ += in_frames;
        done.taken = in_frames;
    }
    // Tries again with the new input, or, after the end, with zeros standing in for what lies
    // beyond it.
    done.made += make(out + done.made * channels_, out_capacity - done.made);
    return done;
}

std::size_t PolyphaseResampler::make(float* out, std::size_t out_capacity)
{
    const std::size_t last_tap = taps_.size() - 1;
    // The smallest i whose tap index t - i * up_ is still within the filter, rounded up. The
    // comparison comes first because the unsigned subtraction would wrap.
    auto first_input = [&](std::size_t t) { return t > last_tap ? (t - last_tap + up_ - 1) / up_ : 0; };
    // Until the input ends the total is unknown, so only the input at hand limits the loop. An
    // ended empty stream gives 0, which keeps received_ - 1 below from wrapping.
    const std::size_t n_out =
        ended_ ? (received_ * up_ + down_ - 1) / down_ : std::numeric_limits<std::size_t>::max();
    std::size_t made = 0;
    for (; made < out_capacity && next_ < n_out; ++made, ++next_) {
        // Output j is the upsampled, filtered signal at t = j·down +
        // half_len, which sums x[i]·h[t − i·up] over the taps in reach;
        // input beyond the end counts as zero.
        const std::size_t t = next_ * down_ + half_len_;
        // At 160 / 147 output 0 has t = 1600 and reaches input 10, so it waits until 11 frames
        // have arrived.
        if (!ended_ && t / up_ >= received_)
            break;  // its last input is still to come
        const std::size_t i_first = first_input(t);
        const std::size_t i_last = std::min(received_ - 1, t / up_);
        for (std::size_t c = 0; c < channels_; ++c) {
            double acc = 0.0;
            for (std::size_t i = i_first; i <= i_last && i < received_; ++i)
                acc += static_cast<double>(input_[(i - input_base_) * channels_ + c]) * taps_[t - i * up_];
            out[made * channels_ + c] = static_cast<float>(acc);
        }
    }
    // Input before the next output's first tap is not needed any more.
    const std::size_t keep_from = std::min(received_, first_input(next_ * down_ + half_len_));
    // At 160 / 147 the first frame goes once next_ is 11: t = 3217 is past last tap 3200, so
    // first_input() is 1. Indexes stay absolute, and input_base_ must move along with each erase.
    if (keep_from > input_base_) {
        input_.erase(input_.begin(),
                     input_.begin() + static_cast<std::ptrdiff_t>((keep_from - input_base_) * channels_));
        input_base_ = keep_from;
    }
    return made;
}

std::unique_ptr<RateConverter> make_rate_converter(int orig_sr, int target_sr, int channels)
{
    // Equal rates get a converter too; there is no shortcut here as in resample_if_needed().
    if (HAS_HQ_RESAMPLER)
        return std::make_unique<HqResampler>(orig_sr, target_sr, channels);
    return std::make_unique<PolyphaseResampler>(orig_sr, target_sr, channels);
}

namespace {

// The whole of `x` through `converter`, cut or zero-extended to `frames`.
Signal convert_whole(RateConverter& converter, SignalView x, std::size_t frames)
{
    const auto width = static_cast<std::size_t>(x.channels);
    Signal out{std::vector<float>(frames * width, 0.0f), x.channels};
    std::size_t taken = 0;
    std::size_t made = 0;
    // PolyphaseResampler needs two rounds: the first takes all of x, the second passes nullptr and
    // draws out the tail. Output beyond `frames` is never asked for.
    while (made < frames) {
        const bool more = taken < x.frames();
        const Conversion step = converter.convert(more ? x.data.data() + taken * width : nullptr, x.frames() - taken,
                                                  out.data.data() + made * width, frames - made);
        taken += step.taken;
        made += step.made;
        if (!more && step.made == 0)
            break;  // drained: the rest stays zero
    }
    return out;
}

}  // namespace

Signal resample_polyphase(SignalView x, int orig_sr, int target_sr)
{
    check_rates(orig_sr, target_sr);
    const auto [up, down] = polyphase_ratio(orig_sr, target_sr);
    // Reduced terms are equal only when both are 1, that is, at equal rates; the samples are then
    // copied unfiltered.
    if (up == down)
        return Signal{std::vector<float>(x.data.begin(), x.data.end()), x.channels};
    PolyphaseResampler converter(orig_sr, target_sr, x.channels);
    return convert_whole(converter, x, (x.frames() * up + down - 1) / down);
}

Signal resample_hq(SignalView x, int orig_sr, int target_sr)
{
    check_rates(orig_sr, target_sr);
    HqResampler converter(orig_sr, target_sr, x.channels);
    return convert_whole(converter, x, hq_output_frames(x.frames(), orig_sr, target_sr));
}

Signal resample_if_needed(Signal x, int orig_sr, int target_sr)
{
    check_rates(orig_sr, target_sr);
    // x came by value and is moved out, so equal rates cost no copy here.
    if (orig_sr == target_sr)
        return x;
    if (HAS_HQ_RESAMPLER)
        return resample_hq(x, orig_sr, target_sr);
    return resample_polyphase(x, orig_sr, target_sr);
}

}  // namespace stemdesk
