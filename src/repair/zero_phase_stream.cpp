#include "repair/zero_phase_stream.h"

#include <algorithm>
#include <utility>

namespace stemdesk {

namespace {

// The shortest run released at once, in frames. Each release costs a
// run-in of the settle length, so runs are at least four times that long.
constexpr std::size_t RELEASE_MIN = 1 << 16;

}  // namespace

ZeroPhaseStream::ZeroPhaseStream(Sos sos, int channels)
    : sos_(std::move(sos)),
      channels_(static_cast<std::size_t>(std::max(1, channels))),
      pad_(zero_phase_padlen(sos_)),
      settle_(sos_settle_length(sos_)),
      release_min_(std::max(RELEASE_MIN, 4 * settle_)),
      forward_states_(channels_),
      backward_states_(channels_)
{
}

void ZeroPhaseStream::push(std::span<const float> in, std::vector<double>& out)
{
    take(in, out);
}

void ZeroPhaseStream::push(std::span<const double> in, std::vector<double>& out)
{
    take(in, out);
}

template <class T>
void ZeroPhaseStream::take(std::span<const T> in, std::vector<double>& out)
{
    if (in.empty())
        return;
    // The end reflection needs the last P + 1 frames.
    const std::size_t keep = (pad_ + 1) * channels_;
    if (in.size() >= keep) {
        tail_.assign(in.end() - static_cast<std::ptrdiff_t>(keep), in.end());
    } else {
        tail_.insert(tail_.end(), in.begin(), in.end());
        if (tail_.size() > keep)
            tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
    }

    if (!started_) {
        head_.insert(head_.end(), in.begin(), in.end());
        if (head_.size() < keep)
            return;
        start();
        pending_.swap(head_);
        forward(0);
    } else {
        const std::size_t at = pending_.size();
        pending_.insert(pending_.end(), in.begin(), in.end());
        forward(at);
    }
    const std::size_t frames = pending_.size() / channels_;
    if (frames >= settle_ + release_min_)
        release(frames - settle_, out);
}

void ZeroPhaseStream::finish(std::vector<double>& out)
{
    if (!started_) {
        require_zero_phase_length(sos_, head_.size() / channels_);  // throws: fewer than P + 1 frames
        return;
    }
    // Odd reflection about the last frame: 2·x[N−1] − x[N−1−k], k = 1 … P.
    std::vector<double> reflection(pad_ * channels_);
    const double* last = tail_.data() + pad_ * channels_;
    for (std::size_t k = 1; k <= pad_; ++k) {
        for (std::size_t c = 0; c < channels_; ++c)
            reflection[(k - 1) * channels_ + c] = 2.0 * last[c] - (last - k * channels_)[c];
    }
    const std::size_t at = pending_.size();
    pending_.insert(pending_.end(), reflection.begin(), reflection.end());
    forward(at);

    // The backward pass from the true end, as sosfiltfilt() runs it; the
    // reflected frames' outputs are dropped.
    const std::size_t frames = pending_.size() / channels_;
    double* last_frame = pending_.data() + (frames - 1) * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
        backward_states_[c] = sos_steady_state(sos_, last_frame[c]);
    backward(last_frame, last_frame, frames);
    out.insert(out.end(), pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(pad_ * channels_));
    pending_.clear();
}

void ZeroPhaseStream::start()
{
    // Odd reflection about the first frame, 2·x[0] − x[k] for k = P … 1:
    // the forward pass starts in the steady state of its first value. Only
    // the state it leaves matters; the backward pass drops these outputs.
    std::vector<double> reflection(pad_ * channels_);
    for (std::size_t k = pad_; k >= 1; --k) {
        for (std::size_t c = 0; c < channels_; ++c)
            reflection[(pad_ - k) * channels_ + c] = 2.0 * head_[c] - head_[k * channels_ + c];
    }
    for (std::size_t c = 0; c < channels_; ++c)
        forward_states_[c] = sos_steady_state(sos_, reflection[c]);
    sos_run_channels(sos_, forward_states_, reflection.data(), reflection.data(), static_cast<std::ptrdiff_t>(pad_),
                     static_cast<std::ptrdiff_t>(channels_));
    started_ = true;
}

void ZeroPhaseStream::forward(std::size_t at)
{
    double* first = pending_.data() + at;
    sos_run_channels(sos_, forward_states_, first, first, static_cast<std::ptrdiff_t>((pending_.size() - at) / channels_),
                     static_cast<std::ptrdiff_t>(channels_));
}

void ZeroPhaseStream::backward(const double* in_last, double* out_last, std::size_t frames)
{
    sos_run_channels(sos_, backward_states_, in_last, out_last, static_cast<std::ptrdiff_t>(frames),
                     -static_cast<std::ptrdiff_t>(channels_));
}

void ZeroPhaseStream::release(std::size_t frames, std::vector<double>& out)
{
    // Run-in: the backward pass over the forward outputs after the run, on
    // a copy (they are needed again for the next run), from a steady state.
    const std::size_t count = frames * channels_;
    scratch_.assign(pending_.begin() + static_cast<std::ptrdiff_t>(count), pending_.end());
    const std::size_t run_in = scratch_.size() / channels_;
    double* run_in_last = scratch_.data() + (run_in - 1) * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
        backward_states_[c] = sos_steady_state(sos_, run_in_last[c]);
    backward(run_in_last, run_in_last, run_in);
    // Then on through the run itself, straight into `out`.
    const std::size_t at = out.size();
    out.resize(at + count);
    backward(pending_.data() + count - channels_, out.data() + at + count - channels_, frames);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace stemdesk
