/*
 * Turns mono drums into a kick drive curve as a stream, in two runs. Samples pass the high-pass,
 * the low-pass and a sliding sum of squares; the first run only gathers the guide's peak and the
 * largest sum. set_drive() then takes those figures, and the second run uses them to normalise,
 * shape and smooth each level into the curve. That run may start from the kept guide instead of
 * the drums, which skips both filters. Filter, window and smoother state carries over between
 * blocks, so blocks must arrive in order and each run must be finished.
 */
#include "repair/kick_envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace stemdesk {

namespace {

// The running window sum is recomputed from scratch this often (outputs).
constexpr std::size_t RESUM_EVERY = 1 << 14;
// Samples no window needs any more are dropped in batches of at least this.
constexpr std::size_t DROP_AT_LEAST = 1 << 16;
// A maximum below this normalises to all zeros (normalize01()'s eps).
constexpr double NORMALIZE_EPS = 1e-9;

// Gives the share of the old value a one-pole follower keeps per sample. 0.01 s at 48000 Hz is 480
// samples, so exp(-1/480), about 0.998; after 480 samples a step is about 63% complete. A result
// of 0 makes the follower copy its input.
double smoothing_coefficient(double time_s, int sr)
{
    if (!(time_s > 0.0))
        return 0.0;
    const double samples = std::max(1.0, std::trunc(time_s * sr));
    return std::exp(-1.0 / samples);
}

}  // namespace

// 15 ms at 48000 Hz gives 720 samples; a window shorter than one sample becomes 1.
std::size_t rms_window(double win_ms, int sr)
{
    const double window = std::trunc(static_cast<double>(sr) * win_ms / 1000.0);
    return window >= 1.0 ? static_cast<std::size_t>(window) : 1;
}

WindowSums::WindowSums(std::size_t window, Squares squares)
    : window_(std::max<std::size_t>(1, window)), squares_in_float_(squares == Squares::in_float)
{
}

void WindowSums::push(std::span<const float> x, std::vector<double>& out)
{
    const std::size_t at = squares_.size();
    squares_.resize(at + x.size());
    // The float product is rounded, and can overflow, before it is widened. The double product of
    // two floats is exact.
    if (squares_in_float_) {
        for (std::size_t i = 0; i < x.size(); ++i)
            squares_[at + i] = static_cast<double>(x[i] * x[i]);
    } else {
        for (std::size_t i = 0; i < x.size(); ++i)
            squares_[at + i] = static_cast<double>(x[i]) * static_cast<double>(x[i]);
    }
    received_ += x.size();
    emit(out);
}

void WindowSums::finish(std::vector<double>& out)
{
    finished_ = true;
    emit(out);
}

// Appends every window sum that can be known so far. Positions count from the start of the signal,
// and base_ is the position of the oldest square still held. Fresh sums fall at fixed output
// numbers, so the way the input is cut into blocks does not change the results.
void WindowSums::emit(std::vector<double>& out)
{
    if (!centred_) {
        // The centring depends on min(N, n): known once n samples or the end are.
        std::size_t m = 0;
        if (received_ >= window_)
            m = window_;
        else if (finished_ && received_ > 0)
            m = received_;
        else
            return;
        // For n = 720 this is 359: the first window ends at x[359], 360 samples before the centre
        // being clipped away. A signal of 3 samples with n = 5 starts at 1 and yields 5 outputs.
        // An empty signal returns above and yields none.
        start_ = (m - 1) - m / 2;
        centred_ = true;
    }
    const std::size_t len = received_;  // the signal's length once finished
    // Outputs whose window ends at a sample already known.
    const std::size_t end = finished_ ? std::max(len, window_) : (received_ > start_ ? received_ - start_ : 0);
    if (end > next_) {
        const std::size_t at = out.size();
        out.resize(at + (end - next_));
        double* o = out.data() + at;
        const double* squares = squares_.data();
        const std::size_t base = base_;
        auto sq = [&](std::size_t i) { return squares[i - base]; };  // the square of x[i]
        while (next_ < end) {
            const std::size_t t = start_ + next_;  // the window is x[t + 1 − n … t], clipped
            if (window_ == 1) {
                *o++ = sq(t);
                lo_ = hi_ = t;
                ++next_;
                continue;
            }
            if (next_ % RESUM_EVERY != 0 && t >= window_ && t < len) {
                // The window inside the signal: one sample enters, one leaves
                // (what the general case below does here, more quickly), up
                // to the next fresh sum or the signal's end.
                const std::size_t run =
                    std::min({end, next_ + (RESUM_EVERY - next_ % RESUM_EVERY), len - start_}) - next_;
                // The leaving sample is still held, since nothing from lo_ onwards is dropped.
                // Adding before subtracting matches the order of the general case, so both paths
                // round alike.
                const double* entering = squares + (t - base);
                const double* leaving = entering - window_;
                double sum = sum_;
                for (std::size_t i = 0; i < run; ++i) {
                    sum += entering[i];
                    sum -= leaving[i];
                    o[i] = sum;
                }
                sum_ = sum;
                o += run;
                next_ += run;
                hi_ = t + run;
                lo_ = hi_ - window_;
                continue;
            }
            // Past the signal's end new_hi stays at len while new_lo moves on, so the last windows
            // shrink.
            const std::size_t new_hi = std::min(len, t + 1);
            const std::size_t new_lo = std::min(len, t + 1 >= window_ ? t + 1 - window_ : 0);
            // A fresh sum discards the rounding errors that adding and subtracting build up.
            // Output 0 also comes here, which sets the sum and both window ends for the steps that
            // follow.
            if (next_ % RESUM_EVERY == 0) {
                sum_ = 0.0;
                for (std::size_t i = new_lo; i < new_hi; ++i)
                    sum_ += sq(i);
            } else {
                for (; hi_ < new_hi; ++hi_)
                    sum_ += sq(hi_);
                for (; lo_ < new_lo; ++lo_)
                    sum_ -= sq(lo_);
            }
            lo_ = new_lo;
            hi_ = new_hi;
            *o++ = sum_;
            ++next_;
        }
    }
    // Windows only move forward, so squares before lo_ are finished with. Erasing shifts all that
    // remain, which is why it waits for a large batch.
    if (lo_ - base_ >= DROP_AT_LEAST) {
        squares_.erase(squares_.begin(), squares_.begin() + static_cast<std::ptrdiff_t>(lo_ - base_));
        base_ = lo_;
    }
}

KickLevel::KickLevel(std::size_t window, float guide_peak)
    : single_(window <= 1),
      peak_squared_(static_cast<double>(guide_peak) * static_cast<double>(guide_peak)),
      weight_(1.0f / static_cast<float>(std::max<std::size_t>(1, window)))
{
}

void KickLevel::divided(std::span<const double> sums, float divisor, float* out) const
{
    // The operator's branches taken once for the block, so that the loops
    // are plain arithmetic.
    if (single_) {
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = static_cast<float>(std::sqrt(sums[i])) / divisor;
    } else if (peak_squared_ > 0.0) {
        // Dividing by the squared peak brings the sums to at most about n, whatever the loudness
        // of the drums. A silent guide has peak 0 and takes the branch below, which avoids 0/0.
        const double p2 = peak_squared_;
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = of_mean(sums[i] / p2) / divisor;
    } else {
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = of_mean(sums[i]) / divisor;
    }
}

AttackRelease::AttackRelease(double attack_s, double release_s, int sr)
    : attack_(smoothing_coefficient(attack_s, sr)), release_(smoothing_coefficient(release_s, sr))
{
}

// Moves y towards each input, by the attack share when the input is above it and the release share
// otherwise. With a = 0.998, a step from 0 to 1 gives 0.002 first. y_ carries the value into the
// next block.
void AttackRelease::apply(std::span<float> curve)
{
    const double a = attack_;
    const double r = release_;
    double y = y_;
    for (float& v : curve) {
        const double c = v;
        y = c > y ? a * y + (1.0 - a) * c : r * y + (1.0 - r) * c;
        v = static_cast<float>(y);
    }
    y_ = y;
}

GainDrive::GainDrive(double gamma, double attack_s, double release_s, int sr)
    : exponent_(static_cast<float>(std::max(0.5, gamma))), smoother_(attack_s, release_s, sr)
{
}

void GainDrive::apply(std::span<float> curve)
{
    // The usual exponents are written out: they give the correctly rounded
    // result that pow() only approaches, and pow() costs far more per sample.
    auto raise = [&](auto power) {
        for (float& v : curve)
            v = power(std::clamp(v, 0.0f, 1.0f));
    };
    const float exponent = exponent_;
    if (exponent == 1.0f)
        raise([](float q) { return q; });
    else if (exponent == 2.0f)
        raise([](float q) { return q * q; });
    else if (exponent == 0.5f)
        raise([](float q) { return std::sqrt(q); });
    else
        raise([&](float q) { return std::pow(q, exponent); });
    // Smoothing comes after the power, so gamma shapes the control itself. Each output is a
    // weighted mean of values in [0, 1] and stays in that range.
    smoother_.apply(curve);
}

// sums_ is built from window_, so window_ must be declared before it in the class.
KickStream::KickStream(int sr, double env_ms)
    : sr_(sr),
      window_(rms_window(env_ms, sr)),
      highpass_(safe_sos_highpass(KICK_HIGHPASS_HZ, sr)),
      lowpass_(safe_sos_lowpass(KICK_LOWPASS_HZ, sr)),
      sums_(window_, WindowSums::Squares::in_double)
{
}

// Call this before the second run's first samples: until then level() only updates the statistics
// and adds nothing to the drive. The window must be the one the first run used, or max_sum would
// not fit.
void KickStream::set_drive(const KickStats& first_run, double gamma, double attack_s, double release_s)
{
    level_.emplace(window_, first_run.guide_peak);
    // Every operation of KickLevel keeps the order of its input, so the
    // largest sum gives the largest level.
    max_level_ = (*level_)(first_run.max_sum);
    drive_shape_.emplace(gamma, attack_s, release_s, sr_);
}

void KickStream::high_pass(std::span<const float> mono, std::vector<double>& high)
{
    highpass_.push(mono, high);
}

void KickStream::finish_high_pass(std::vector<double>& high)
{
    highpass_.finish(high);
}

void KickStream::low_end(std::span<const double> high, std::vector<float>& drive)
{
    lowpass_.push(high, low_);
    guide(drive);
}

// The order matters: the low-pass tail must reach the sums before they are finished, because their
// last windows depend on the full length. The tail of the high-pass has to go through low_end()
// before this call.
void KickStream::finish(std::vector<float>& drive)
{
    lowpass_.finish(low_);
    guide(drive);
    sums_.finish(window_sums_);
    level(drive);
}

void KickStream::keep_guide(std::function<void(std::span<const float>)> sink)
{
    guide_sink_ = std::move(sink);
}

// Leaves guide_peak in the statistics untouched; the peak that scales the levels is the one given
// to set_drive().
void KickStream::from_guide(std::span<const float> guide, std::vector<float>& drive)
{
    sums_.push(guide, window_sums_);
    level(drive);
}

void KickStream::finish_from_guide(std::vector<float>& drive)
{
    sums_.finish(window_sums_);
    level(drive);
}

void KickStream::guide(std::vector<float>& drive)
{
    guide_.resize(low_.size());
    float peak = stats_.guide_peak;
    for (std::size_t i = 0; i < low_.size(); ++i) {
        // Rounded before the peak, the sink and the sums see it, so all three work on the same
        // values and a replayed guide gives the same sums.
        guide_[i] = static_cast<float>(low_[i]);
        peak = std::max(peak, std::fabs(guide_[i]));
    }
    stats_.guide_peak = peak;
    low_.clear();
    // The span points into guide_, which the next block overwrites, so the sink must use or copy
    // it during the call.
    if (guide_sink_ && !guide_.empty())
        guide_sink_(guide_);
    sums_.push(guide_, window_sums_);
    level(drive);
}

void KickStream::level(std::vector<float>& drive)
{
    double max_sum = stats_.max_sum;
    for (double s : window_sums_)
        max_sum = std::max(max_sum, s);
    stats_.max_sum = max_sum;
    if (level_) {
        // New values go behind what drive already holds, and only they are shaped below; smoothing
        // earlier ones again would alter them.
        const std::size_t at = drive.size();
        drive.resize(at + window_sums_.size());
        float* out = drive.data() + at;
        // A maximum this small would make the division meaningless, so the control becomes
        // silence.
        if (max_level_ < NORMALIZE_EPS) {
            std::fill_n(out, window_sums_.size(), 0.0f);
        } else {
            level_->divided(window_sums_, max_level_, out);
        }
        drive_shape_->apply(std::span<float>(out, window_sums_.size()));
    }
    // Without this the next block would deliver the same sums again.
    window_sums_.clear();
}

}  // namespace stemdesk
