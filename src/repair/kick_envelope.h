#pragma once

// The kick control's steps as objects that keep their state between
// blocks, so that the whole-signal processor (duck_processor.h) and the
// streamed repair compute the same values in the same order, whether the
// signal comes whole or in pieces. Values only; one object per signal and
// thread.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "repair/zero_phase_stream.h"

namespace stemdesk {

// High-pass then low-pass edges of the kick's low end, in Hz, and the
// kick envelope window of the processor's entry point, in ms.
inline constexpr double KICK_HIGHPASS_HZ = 20.0;
inline constexpr double KICK_LOWPASS_HZ = 200.0;
inline constexpr double KICK_ENV_MS = 15.0;
// Added to the mean power of the moving RMS, so that silence gives
// sqrt(1e-12), not 0.
inline constexpr float RMS_FLOOR = 1e-12f;

// The moving RMS window: max(1, trunc(sr × win_ms / 1000)) samples.
std::size_t rms_window(double win_ms, int sr);

// The sums of squares of the centred moving RMS (rms_envelope()'s window
// rule), for a signal that arrives in pieces: output k sums x² over
// x[k − ⌊n/2⌋ … k + n − 1 − ⌊n/2⌋] clipped to the signal, and there are
// max(N, n) outputs (for N < n the window is centred by min(N, n), so
// outputs wait until n samples or the end are known). Squares in float
// are rms_envelope()'s; squares in double cannot overflow, which the kick
// control needs. The running sum is recomputed from scratch every 16384
// outputs, so that its rounding cannot build up over a long signal.
class WindowSums {
public:
    enum class Squares { in_float, in_double };

    WindowSums(std::size_t window, Squares squares);

    void push(std::span<const float> x, std::vector<double>& out);
    void finish(std::vector<double>& out);

private:
    void emit(std::vector<double>& out);

    std::size_t window_;
    bool squares_in_float_;
    std::vector<double> squares_;  // of the samples from base_ on
    std::size_t base_ = 0;
    std::size_t received_ = 0;
    bool finished_ = false;
    bool centred_ = false;      // start_ is known
    std::size_t start_ = 0;     // output k's window ends at sample start_ + k
    std::size_t next_ = 0;      // the next output
    std::size_t lo_ = 0;        // the running sum covers x[lo_ … hi_ − 1]
    std::size_t hi_ = 0;
    double sum_ = 0.0;
};

// The kick envelope from a window sum of the guide's squares (in double),
// with the guide brought to a peak of 1 first, so that a guide of any level
// gives the same envelope: sqrt(sum / peak² / n + 1e-12), the mean rounded
// to 32-bit and the rest in 32-bit as in rms_envelope(). A silent guide
// (peak 0) gives the floor, sqrt(1e-12). A window of one sample gives |x|
// itself, without the floor, as rms_envelope() does.
class KickLevel {
public:
    KickLevel(std::size_t window, float guide_peak);
    float operator()(double sum) const
    {
        if (single_)  // sqrt of a float's exact square in double: |x| exactly
            return static_cast<float>(std::sqrt(sum));
        return of_mean(peak_squared_ > 0.0 ? sum / peak_squared_ : sum);
    }
    // The levels of `sums`, each divided by `divisor`, into `out`: the
    // operator's values, computed a block at a time.
    void divided(std::span<const double> sums, float divisor, float* out) const;

private:
    float of_mean(double scaled) const
    {
        const auto mean = static_cast<float>(std::max(0.0, scaled) * weight_);
        return std::sqrt(mean + RMS_FLOOR);
    }

    bool single_;
    double peak_squared_;
    float weight_;
};

// The one-pole follower of smooth_attack_release(), its running value kept
// from one block to the next.
class AttackRelease {
public:
    AttackRelease(double attack_s, double release_s, int sr);
    void apply(std::span<float> curve);

private:
    double attack_;
    double release_;
    double y_ = 0.0;
};

// The control made ready for the gain, block by block and in place:
// clipped to [0, 1], raised to max(0.5, gamma) and smoothed.
class GainDrive {
public:
    GainDrive(double gamma, double attack_s, double release_s, int sr);
    void apply(std::span<float> curve);

private:
    float exponent_;
    AttackRelease smoother_;
};

// What the first run over the drums finds: the peak of the guide (the
// filtered low end) and the largest window sum of its squares.
struct KickStats {
    float guide_peak = 0.0f;
    double max_sum = 0.0;
};

// The kick control of drums that arrive in pieces (mono, at the working
// rate), as build_kick_control() computes it: the low end through the
// 20 Hz high-pass and the 200 Hz low-pass (each zero-phase, streamed), its
// window sums, and the statistics of the whole. A first run gathers
// KickStats; a second run over the same drums, given them, yields the gain
// drive: the control normalised to its maximum, then GainDrive, one value
// per frame (inverse_duck_drive()'s values).
//
// The work comes in two halves with separate state, so that one thread
// can high-pass the next piece while another takes the previous one on.
class KickStream {
public:
    KickStream(int sr, double env_ms);

    // Second run: yield the drive from the first run's statistics.
    void set_drive(const KickStats& first_run, double gamma, double attack_s, double release_s);

    // First half: drums samples through the high-pass; the high-passed
    // samples that are ready are appended to `high`.
    void high_pass(std::span<const float> mono, std::vector<double>& high);
    void finish_high_pass(std::vector<double>& high);

    // Second half: high-passed samples, in the order high_pass() gave them,
    // on to the end; drive values that are ready are appended to `drive`
    // (nothing in a first run).
    void low_end(std::span<const double> high, std::vector<float>& drive);
    // Ends the second half, after the last of the first half's output.
    // Throws std::invalid_argument when the drums were too short to filter.
    void finish(std::vector<float>& drive);

    // First run: every guide value (the filtered low end, in 32-bit) also
    // goes to `sink`, in order, so that a second run can start from it.
    void keep_guide(std::function<void(std::span<const float>)> sink);
    // Second run from a kept guide instead of the drums: the guide's
    // values in order, then the end; drive values as low_end() and
    // finish() append them.
    void from_guide(std::span<const float> guide, std::vector<float>& drive);
    void finish_from_guide(std::vector<float>& drive);

    // The statistics of everything taken on (complete after finish()).
    const KickStats& stats() const { return stats_; }

private:
    void guide(std::vector<float>& drive);
    void level(std::vector<float>& drive);

    int sr_;
    std::size_t window_;
    ZeroPhaseStream highpass_;
    ZeroPhaseStream lowpass_;
    WindowSums sums_;
    KickStats stats_;
    std::vector<double> low_;     // low-passed, awaiting the window sums
    std::vector<float> guide_;
    std::function<void(std::span<const float>)> guide_sink_;
    std::vector<double> window_sums_;
    // Second run only.
    std::optional<KickLevel> level_;
    float max_level_ = 1.0f;
    std::optional<GainDrive> drive_shape_;
};

}  // namespace stemdesk
