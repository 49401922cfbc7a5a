#pragma once

// Digital Butterworth filters as second-order sections and zero-phase
// (forward-backward) filtering in double precision. Stateless; safe on any
// thread. Bad parameters and too-short signals throw std::invalid_argument
// with a text the repair job can show.

#include <cstddef>
#include <span>
#include <vector>

#include "repair/duck_signal.h"

namespace stemdesk {

// Butterworth designs: analogue prototype of `order` poles, edges pre-warped
// for the bilinear transform at `sr`, then the transform. Every edge must lie
// strictly between 0 and sr / 2 (and lo < hi for the band-pass). The
// low- and high-pass have ceil(order / 2) sections, the band-pass `order`.
Sos butterworth_lowpass(int order, double fc, double sr);
Sos butterworth_highpass(int order, double fc, double sr);
Sos butterworth_bandpass(int order, double lo, double hi, double sr);

// The repair's designs with bounded edges (see the .cpp for the bounds).
Sos safe_sos_bandpass(double lo, double hi, int sr, int order = 4);
Sos safe_sos_lowpass(double fc, int sr, int order = 4);
Sos safe_sos_highpass(double fc, int sr, int order = 4);

// P, the number of samples added by odd reflection at each end before
// zero-phase filtering: 3 × (2S + 1) for S sections (15 for an order-4 low-
// or high-pass, 27 for an order-4 band-pass). A signal needs more than P
// samples to be filtered.
std::size_t zero_phase_padlen(const Sos& sos);

// Throws std::invalid_argument unless a signal of n samples is long enough
// for zero-phase filtering with `sos` (n > P).
void require_zero_phase_length(const Sos& sos, std::size_t n);

// Zero-phase filtering of `x`: the output has x's length, no phase shift
// and the squared magnitude response of `sos`.
std::vector<double> sosfiltfilt(const Sos& sos, std::span<const double> x);

// The same, in place, for callers that keep one working buffer per channel:
// `buffer` holds P unused values, then the N samples, then P unused values
// (size N + 2P); on return its middle N values are the filtered signal and
// the ends are scratch.
void sosfiltfilt_padded(const Sos& sos, std::span<double> buffer);

// The running state of a cascade: two values per section (transposed
// direct form II), section by section.
using SosState = std::vector<double>;

// The state in which a constant input `level` holds the cascade: zero-phase
// filtering starts each pass in it, with the first value of that pass.
SosState sos_steady_state(const Sos& sos, double level);

// One pass of the cascade over n samples at data, data + step, ... in
// place, from `state`, which is updated. Passes split anywhere give the
// same values, bit for bit, as one pass over the whole.
void sos_run(const Sos& sos, SosState& state, double* data, std::ptrdiff_t n, std::ptrdiff_t step);

// sos_run() over `frames` frames of interleaved channels, one state each,
// from `in` to `out` (which may be the same place): channel c of frame i
// at in[i·step + c] (step = ±channels). Channels go through the cascade
// two at a time, computed together; each gets the values sos_run() gives
// it alone.
void sos_run_channels(const Sos& sos, std::span<SosState> states, const double* in, double* out,
                      std::ptrdiff_t frames, std::ptrdiff_t step);

// One stretch of a pass for sos_run_pair(): frames of interleaved channels,
// one state each (updated), read from `in` and written to `out` (which may
// be the same place).
struct SosStretch {
    std::span<SosState> states;
    const double* in;
    double* out;
};

// sos_run_channels() over two stretches of `frames` frames each (`step`
// apart in both), their recursions interleaved: a cascade's recursion keeps
// the processor waiting on each result, and two independent ones fill those
// waits. Each stretch gets exactly what sos_run_channels() gives it alone.
// The stretches have the same channel count and must not overlap where one
// writes.
void sos_run_pair(const Sos& sos, const SosStretch& a, const SosStretch& b, std::ptrdiff_t frames,
                  std::ptrdiff_t step);

// Whether sos_run_pair() interleaves stretches of `channels` channels on
// this processor (one channel always, two where it has AVX), rather than
// running one after the other.
bool sos_pair_interleaves(std::size_t channels);

// The samples after which the cascade has forgotten how it started: the
// effect of any start state has shrunk below 1e-16 of its size, the
// rounding of double arithmetic (from the pole of largest radius r:
// ln(1e-16) / ln r samples). For the repair's designs at 48 kHz: 36 773
// for the 20 Hz high-pass, 23 468 for the bass band, 3 678 to 5 840 for
// the others.
std::size_t sos_settle_length(const Sos& sos);

}  // namespace stemdesk
