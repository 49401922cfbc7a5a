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
      backward_states_(channels_),
      run_in_states_(channels_),
      in_halves_(sos_pair_interleaves(channels_))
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
    } else {
        pending_.insert(pending_.end(), in.begin(), in.end());
    }
    // The forward pass waits for a release: over a long stretch it runs in
    // two halves side by side.
    const std::size_t frames = pending_.size() / channels_;
    if (frames >= settle_ + release_min_) {
        forward_in_halves();
        release(frames - settle_, out);
    }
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
    pending_.insert(pending_.end(), reflection.begin(), reflection.end());
    forward(forwarded_);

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

void ZeroPhaseStream::forward(std::size_t from)
{
    double* first = pending_.data() + from * channels_;
    sos_run_channels(sos_, forward_states_, first, first,
                     static_cast<std::ptrdiff_t>(pending_.size() / channels_ - from),
                     static_cast<std::ptrdiff_t>(channels_));
    forwarded_ = pending_.size() / channels_;
}

void ZeroPhaseStream::forward_in_halves()
{
    // The first half goes on from the pass's state; the second starts a
    // settle length early, from the steady state of its first input, and
    // has forgotten that start when it reaches its own frames (as the
    // backward pass does in release()). Both halves run side by side.
    const std::size_t from = forwarded_;
    const std::size_t n = pending_.size() / channels_ - from;
    if (!in_halves_ || n < 3 * settle_) {
        forward(from);
        return;
    }
    const std::size_t half = (n - settle_) / 2;         // each half's own frames
    const std::size_t second = from + settle_ + half;   // where the second half's frames start
    const auto ch = static_cast<std::ptrdiff_t>(channels_);
    double* x = pending_.data();
    const double* run_in = x + (second - settle_) * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
        run_in_states_[c] = sos_steady_state(sos_, run_in[c]);
    scratch_.resize(settle_ * channels_);
    double* a = x + from * channels_;
    // The second half's run-in reads frames the first half writes only later.
    sos_run_pair(sos_, {forward_states_, a, a}, {run_in_states_, run_in, scratch_.data()},
                 static_cast<std::ptrdiff_t>(settle_), ch);
    a += settle_ * channels_;
    double* b = x + second * channels_;
    sos_run_pair(sos_, {forward_states_, a, a}, {run_in_states_, b, b}, static_cast<std::ptrdiff_t>(half), ch);
    // The second half has the odd frame, if any; its state goes on.
    const std::size_t rest = n - settle_ - 2 * half;
    b += half * channels_;
    sos_run_channels(sos_, run_in_states_, b, b, static_cast<std::ptrdiff_t>(rest), ch);
    std::swap(forward_states_, run_in_states_);
    forwarded_ = from + n;
}

void ZeroPhaseStream::backward(const double* in_last, double* out_last, std::size_t frames)
{
    sos_run_channels(sos_, backward_states_, in_last, out_last, static_cast<std::ptrdiff_t>(frames),
                     -static_cast<std::ptrdiff_t>(channels_));
}

void ZeroPhaseStream::release(std::size_t frames, std::vector<double>& out)
{
    // Backward from a steady state a settle length after the run (the
    // forward outputs that follow it, needed again for the next run), which
    // the pass has forgotten when it reaches the run. The run-ins' outputs
    // are not kept.
    const std::size_t at = out.size();
    out.resize(at + frames * channels_);
    if (in_halves_)
        backward_in_halves(frames, out.data() + at);
    else
        backward_run(frames, out.data() + at);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * channels_));
    forwarded_ -= frames;
}

void ZeroPhaseStream::backward_run(std::size_t frames, double* out)
{
    const double* run_in_last = pending_.data() + (frames + settle_ - 1) * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
        backward_states_[c] = sos_steady_state(sos_, run_in_last[c]);
    scratch_.resize(settle_ * channels_);
    backward(run_in_last, scratch_.data() + (settle_ - 1) * channels_, settle_);
    backward(pending_.data() + (frames - 1) * channels_, out + (frames - 1) * channels_, frames);
}

void ZeroPhaseStream::backward_in_halves(std::size_t frames, double* out)
{
    // Each half from its own run-in, the two side by side.
    const std::size_t first = frames / 2;  // the second half has the odd frame
    const auto back = -static_cast<std::ptrdiff_t>(channels_);
    const double* x = pending_.data();
    auto last_of = [&](std::size_t frame_end) { return x + (frame_end - 1) * channels_; };
    const double* a_run_in = last_of(first + settle_);
    const double* b_run_in = last_of(frames + settle_);
    for (std::size_t c = 0; c < channels_; ++c) {
        run_in_states_[c] = sos_steady_state(sos_, a_run_in[c]);
        backward_states_[c] = sos_steady_state(sos_, b_run_in[c]);
    }
    scratch_.resize(2 * settle_ * channels_);
    double* a_scratch = scratch_.data() + (settle_ - 1) * channels_;
    double* b_scratch = a_scratch + settle_ * channels_;
    sos_run_pair(sos_, {run_in_states_, a_run_in, a_scratch}, {backward_states_, b_run_in, b_scratch},
                 static_cast<std::ptrdiff_t>(settle_), back);
    const std::size_t odd = frames - 2 * first;
    sos_run_channels(sos_, backward_states_, last_of(frames), out + (frames - 1) * channels_,
                     static_cast<std::ptrdiff_t>(odd), back);
    sos_run_pair(sos_, {run_in_states_, last_of(first), out + (first - 1) * channels_},
                 {backward_states_, last_of(frames - odd), out + (frames - odd - 1) * channels_},
                 static_cast<std::ptrdiff_t>(first), back);
}

}  // namespace stemdesk
