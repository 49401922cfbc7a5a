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

// Zero-phase filtering of `x`: the output has x's length, no phase shift
// and the squared magnitude response of `sos`.
std::vector<double> sosfiltfilt(const Sos& sos, std::span<const double> x);

// The same, in place, for callers that keep one working buffer per channel:
// `buffer` holds P unused values, then the N samples, then P unused values
// (size N + 2P); on return its middle N values are the filtered signal and
// the ends are scratch.
void sosfiltfilt_padded(const Sos& sos, std::span<double> buffer);

}  // namespace stemdesk
