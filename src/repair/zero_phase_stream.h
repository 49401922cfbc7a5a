#pragma once

// Zero-phase (forward-backward) filtering of a signal that arrives in
// pieces, in memory bounded by the filter, not by the signal's length.
//
// The forward pass runs as the input arrives. The backward pass needs the
// forward pass's state at the end of the signal, which is only known at
// the end; instead, a run of outputs is released once the forward pass is
// sos_settle_length() samples past it: the backward pass starts there from
// a steady state and has forgotten that start by the time it reaches the
// run. At the end of the input the last run is filtered exactly as
// sosfiltfilt() does, end reflection included. The outputs equal
// sosfiltfilt()'s to within the rounding of double arithmetic (below 1e-11
// of the signal's level for the repair's filters), whatever the pieces; a
// signal no longer than one release is filtered exactly as sosfiltfilt()
// filters it.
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
    // Runs the forward pass over the frames appended to pending_ from `at` on.
    void forward(std::size_t at);
    void release(std::size_t frames, std::vector<double>& out);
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
    std::vector<double> pending_;  // forward-pass outputs not yet released
    std::vector<double> scratch_;  // the backward pass's run-in
};

}  // namespace stemdesk
