#pragma once

// Zero-phase (forward-backward) filtering of a signal that arrives in
// pieces, in memory bounded by the filter, not by the signal's length.
//
// The backward pass needs the forward pass's state at the end of the
// signal, which is only known at the end; instead, a run of outputs is
// released once the input is sos_settle_length() samples past it: the
// backward pass starts there from a steady state and has forgotten that
// start by the time it reaches the run. The same holds for a pass started
// anywhere, which lets the forward pass over the input since the last
// release, and the backward pass over the run, each go in two halves side
// by side (where the processor computes two at once), the second half of
// each from a run-in of the settle length. At the end of the input the last
// run is filtered exactly as sosfiltfilt() does, end reflection included.
// The outputs equal sosfiltfilt()'s to within the rounding of double
// arithmetic (below 1e-11 of the signal's level for the repair's filters),
// whatever the pieces; a signal no longer than one release is filtered
// exactly as sosfiltfilt() filters it.
//
// Several channels, interleaved frame by frame, are filtered side by side,
// each as if alone. One object per signal; not for concurrent use.

#include <cstddef>
#include <span>
#include <vector>

#include "repair/duck_filters.h"

namespace stemdesk {

class ZeroPhaseStream {
public:
    explicit ZeroPhaseStream(Sos sos, int channels = 1);

    // Appends input frames (frames × channels values, in 32- or 64-bit);
    // outputs that are final are appended to `out`, in order.
    void push(std::span<const float> in, std::vector<double>& out);
    void push(std::span<const double> in, std::vector<double>& out);
    // Ends the input and appends the remaining outputs: as many outputs in
    // all as input values. Throws std::invalid_argument when the input was
    // too short to filter (require_zero_phase_length()).
    void finish(std::vector<double>& out);

private:
    template <class T>
    void take(std::span<const T> in, std::vector<double>& out);
    void start();
    // Runs the forward pass over pending_'s frames from `from` on.
    void forward(std::size_t from);
    // The same from forwarded_ on, over a long stretch in two halves side
    // by side.
    void forward_in_halves();
    void release(std::size_t frames, std::vector<double>& out);
    // The backward pass over the first `frames` frames into `out`, from a
    // run-in over the settle length after them: in one run, or in two
    // halves side by side.
    void backward_run(std::size_t frames, double* out);
    void backward_in_halves(std::size_t frames, double* out);
    // The backward pass over `frames` frames, the last at `in_last`,
    // written from `out_last` backwards.
    void backward(const double* in_last, double* out_last, std::size_t frames);

    Sos sos_;
    std::size_t channels_;
    std::size_t pad_;
    std::size_t settle_;
    std::size_t release_min_;
    bool started_ = false;
    std::vector<double> head_;     // the input until P + 1 frames are known
    std::vector<double> tail_;     // the last P + 1 input frames
    std::vector<SosState> forward_states_;
    std::vector<SosState> backward_states_;
    std::vector<SosState> run_in_states_;  // of the half that starts from a run-in
    // Frames not yet released: forward-pass outputs up to forwarded_, the
    // input after it.
    std::vector<double> pending_;
    std::size_t forwarded_ = 0;
    std::vector<double> scratch_;  // the run-ins' outputs, not kept
    // Whether long stretches run in two halves side by side (where the
    // processor computes two at once; see sos_run_pair()).
    bool in_halves_;
};

}  // namespace stemdesk
