#pragma once

// The inverse-ducking processor: derives a kick control curve from the low
// end of the drums and lifts each other stem inside one band while the kick
// sounds, undoing the dips that a mix's ducking left in separated stems.
//
// Stateless free functions on whole signals in memory (frames × channels,
// 32-bit; curves one value per frame). Safe on any thread; the repair job
// calls them on its own. Nothing here limits results to ±1: clipping happens
// when a result is written. Failures (signals too short to filter, filter
// designs that cannot be realised) throw std::invalid_argument.

#include <optional>
#include <span>
#include <vector>

#include "repair/duck_signal.h"

namespace stemdesk {

// The band in which each stem is treated, in Hz.
struct DuckFixBands {
    BandHz vocals{250.0, 1200.0};
    BandHz bass{60.0, 180.0};
    BandHz melody{200.0, 800.0};
};

// The largest boost of each stem, in dB.
struct DuckFixRangesDB {
    double vocals = 1.5;
    double bass = 2.0;
    double melody = 1.0;
};

// The stems the processor treats; an absent stem stays absent.
struct DuckStems {
    std::optional<Signal> vocals;
    std::optional<Signal> bass;
    std::optional<Signal> melody;
};

// 10^(db / 20).
double db_to_lin(double db);

// L − 1 in 32-bit, where L = db_to_lin(min(max(max_boost_db, 0),
// limit_boost_db)) is a stem's peak gain.
float gain_excess(double max_boost_db, double limit_boost_db);

// A stem's gain at one frame from the drive: 1 + (L − 1)·s, in 32-bit.
inline float drive_gain(float excess, float drive)
{
    return 1.0f + excess * drive;
}

// One output sample of the band-limited gain: (x − b) + b·g in 32-bit,
// with b the band's part of x.
inline float band_gain_sample(float x, float b, float g)
{
    const float d = x - b;
    const float u = b * g;
    return d + u;
}

// Mean over the channels of each frame, in 32-bit.
std::vector<float> mono(SignalView x);

// One channel becomes two identical ones; two or more channels stay as they are.
Signal ensure_2ch(Signal x);

// Centred moving RMS over a window of n = max(1, trunc(sr × win_ms / 1000))
// samples, with a floor of sqrt(1e-12) where the signal is silent. The
// window of an even n covers n/2 samples before the centre and n/2 − 1
// after it; the divisor stays n at the ends, so the envelope sinks there.
// The result has max(N, n) values. For n == 1 the result is |x|, unfloored.
std::vector<float> rms_envelope(std::span<const float> x, double win_ms, int sr);

// One-pole follower with separate rise (attack) and fall (release) times,
// which count as whole samples (a positive time below one sample counts as
// one; zero or negative follows the input at once). Starts from 0; the
// running value is kept in double, each output rounded to 32-bit.
std::vector<float> smooth_attack_release(std::span<const float> ctrl, double attack_s, double release_s, int sr);

// x divided by its maximum (32-bit), or all zeros when the maximum is below eps.
std::vector<float> normalize01(std::span<const float> x, double eps = 1e-9);

// The stem (made two-channel at least) with the content of `band` scaled by
// the gain curve frame by frame: x + (g − 1)·bandpass(x), evaluated as
// (x − b) + b·g in 32-bit. The curve is cut to the stem's length, or
// extended with 1. The channels are filtered on all processors.
Signal stereo_apply_gain_bandlimited(SignalView stem, int sr, BandHz band, std::span<const float> gain_lin);

// The kick control in [0, 1]: the mono drums high-passed at 20 Hz, then
// low-passed at 200 Hz (two complete zero-phase passes, rounded to 32-bit:
// the guide), its RMS envelope over env_ms, normalised to a maximum of 1.
// The envelope is rms_envelope()'s with the guide's squares taken in
// double and scaled by the guide's peak (KickLevel), so that drums far
// above full scale cannot overflow and drums of any level give the same
// control. Needs more than 15 frames.
std::vector<float> build_kick_control(SignalView drums, int sr, double env_ms = 15.0);

// The gain curve of one stem: the control clipped to [0, 1], raised to
// max(0.5, gamma), smoothed, and mapped from [0, 1] onto [1, L] with
// L = db_to_lin(min(max(max_boost_db, 0), limit_boost_db)).
std::vector<float> make_inverse_gain(std::span<const float> control, double max_boost_db, double gamma,
                                     double attack_s, double release_s, int sr, double limit_boost_db);

// The part of the processor that depends on the drums alone: the kick
// control (15 ms window) clipped to [0, 1], raised to max(0.5, gamma) and
// smoothed. Each stem's gain is 1 + (L − 1) × this curve, so one curve
// serves all three.
std::vector<float> inverse_duck_drive(SignalView drums, int sr, double gamma, double attack_s, double release_s);

// The rest: each present stem (made two-channel at least) with its gain,
// from `drive` and its boost, applied in its band. The stems are processed
// in place, their channels on all processors.
DuckStems apply_inverse_duck(std::span<const float> drive, DuckStems stems, int sr, const DuckFixBands& bands,
                             const DuckFixRangesDB& ranges, double limit_boost_db);

// The whole processor: the kick control of the drums (15 ms window) and, for
// each present stem, its inverse gain applied in its band. The stems are
// taken by value and processed in place (move them in to avoid copies); the
// drums are released as soon as the control is built. The smoothed control
// is computed once and shared by the three stems, whose gains differ only in
// their peak level; each curve is fitted to its stem's length as in
// stereo_apply_gain_bandlimited.
DuckStems process_inverse_duck(Signal drums, DuckStems stems, int sr, const DuckFixBands& bands,
                               const DuckFixRangesDB& ranges, double attack_s, double release_s, double gamma,
                               double limit_boost_db);

}  // namespace stemdesk
