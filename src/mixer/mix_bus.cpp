/*
 * Mixed frames are numbered in a continuous input stream that starts at 0 on each restart, and a
 * short list of segments translates stream frames into song frames across jumps. produce() first
 * switches between the plain and the stretched way if the wanted ratios call for it, then renders
 * with one of them. Both read through fetch(), each with its own cursor, so a frame is taken from
 * the source once and read again from the history ring. heard_, also in stream frames, marks where
 * the output stands and where a switch takes over.
 */
#include "mixer/mix_bus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/mix_format.h"

namespace stemdesk {

MixBus::MixBus() : history_(HISTORY_FRAMES * MIX_CHANNELS, 0.0f), scratch_(LiveStretcher::MAX_FEED_FRAMES * MIX_CHANNELS)
{
    restart(0);
}

MixBus::~MixBus() = default;

void MixBus::set_ratios(StretchRatios ratios)
{
    wanted_ = ratios.clamped();
}

void MixBus::restart(std::int64_t frame)
{
    taken_ = 0;
    segments_.assign(1, Segment{0, frame});
    source_ended_ = false;
    plain_at_ = feed_at_ = 0;
    heard_ = 0.0;
    fade_left_ = 0;
    // Set straight from the wanted ratios, so the next produce() starts without a crossfade unless
    // they change again before it.
    stretching_ = !wanted_.is_identity();
    if (stretching_) {
        if (!stretcher_)
            stretcher_ = std::make_unique<LiveStretcher>(MIX_RATE, wanted_);
        stretcher_->set_ratios(wanted_);
        stretcher_->restart(nullptr, 0);
    }
}

// Counts on from the last segment that starts at or before `stream`. With segments {0, 1000} and
// {500, 200}, stream frame 499 is song frame 1499 and stream frame 510 is song frame 210. The list
// must not be empty.
double MixBus::song_of(double stream) const
{
    auto it = std::upper_bound(segments_.begin(), segments_.end(), stream,
                               [](double s, const Segment& seg) { return s < static_cast<double>(seg.stream_start); });
    if (it != segments_.begin())
        --it;
    return static_cast<double>(it->song_start) + (stream - static_cast<double>(it->stream_start));
}

std::int64_t MixBus::next_segment_start(double stream) const
{
    const auto it = std::upper_bound(segments_.begin(), segments_.end(), stream,
                                     [](double s, const Segment& seg) { return s < static_cast<double>(seg.stream_start); });
    return it == segments_.end() ? std::numeric_limits<std::int64_t>::max() : it->stream_start;
}

std::int64_t MixBus::position() const
{
    // heard_ adds up fractional steps, so a sum such as 99.9999999 must still read as frame 100;
    // floor alone would give 99.
    return static_cast<std::int64_t>(std::floor(song_of(heard_) + 1e-6));
}

std::int64_t MixBus::position_before(std::int64_t frames) const
{
    const double oldest = static_cast<double>(std::max<std::int64_t>(0, taken_ - static_cast<std::int64_t>(HISTORY_FRAMES)));
    // Output frames become stream frames at the current tempo: 1000 frames at tempo 0.5 reach back
    // 500. The limit keeps the lookup within the history, as older segments are dropped.
    const double stream = std::max(oldest, heard_ - static_cast<double>(frames) * song_step());
    return static_cast<std::int64_t>(std::floor(song_of(stream) + 1e-6));
}

double MixBus::song_step() const
{
    return stretching_ ? stretcher_->ratios().tempo : 1.0;
}

// Gives the stream's frames from `cursor` on: those already taken from the
// history, the next ones from the source (kept in the history). Never
// across a loop's jump, so that one song offset covers them all.
std::size_t MixBus::fetch(std::int64_t& cursor, float* out, std::size_t frames, const Source& source)
{
    if (cursor < taken_) {
        cursor = std::max(cursor, taken_ - static_cast<std::int64_t>(HISTORY_FRAMES));
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
            {static_cast<std::int64_t>(frames), taken_ - cursor, next_segment_start(static_cast<double>(cursor)) - cursor}));
        for (std::size_t f = 0; f < n; ++f) {
            const auto slot = static_cast<std::size_t>((cursor + static_cast<std::int64_t>(f)) % HISTORY_FRAMES);
            out[2 * f] = history_[2 * slot];
            out[2 * f + 1] = history_[2 * slot + 1];
        }
        cursor += static_cast<std::int64_t>(n);
        return n;
    }
    if (source_ended_)
        return 0;
    // At most 16384 frames a piece, so storing it leaves at least half of the ring to earlier
    // frames that another cursor may still need.
    const Piece piece = source(out, std::min(frames, HISTORY_FRAMES / 2));
    if (piece.ended)
        source_ended_ = true;
    if (piece.frames == 0)
        return 0;
    // A start other than the one the last segment predicts means the song jumped; a new segment
    // records it from this stream frame on.
    if (song_of(static_cast<double>(taken_)) != static_cast<double>(piece.song_start))
        segments_.push_back(Segment{taken_, piece.song_start});
    for (std::size_t f = 0; f < piece.frames; ++f) {
        const auto slot = static_cast<std::size_t>((taken_ + static_cast<std::int64_t>(f)) % HISTORY_FRAMES);
        history_[2 * slot] = out[2 * f];
        history_[2 * slot + 1] = out[2 * f + 1];
    }
    taken_ += static_cast<std::int64_t>(piece.frames);
    cursor = taken_;
    // Segments wholly older than the history are of no more use.
    const std::int64_t oldest = taken_ - static_cast<std::int64_t>(HISTORY_FRAMES);
    // Testing the second entry keeps the segment that covers the oldest history frame and never
    // empties the list.
    while (segments_.size() > 1 && segments_[1].stream_start <= oldest)
        segments_.pop_front();
    return piece.frames;
}

namespace {

// The crossfade's weight of the way faded in, at frame `done` of `FADE`.
float fade_in_weight(std::size_t done)
{
    return static_cast<float>(done + 1) / static_cast<float>(MixBus::FADE_FRAMES + 1);
}

// The next `n` frames of a crossfade with `left` frames to go: `out`
// fades in over `from`, which fades out.
void crossfade(float* out, const float* from, std::size_t n, std::size_t left)
{
    for (std::size_t j = 0; j < n; ++j) {
        // A fade can span several calls: with 100 frames left it resumes at frame 156, with weight
        // 157/257.
        const float w = fade_in_weight(MixBus::FADE_FRAMES - left + j);
        out[2 * j] = w * out[2 * j] + (1.0f - w) * from[2 * j];
        out[2 * j + 1] = w * out[2 * j + 1] + (1.0f - w) * from[2 * j + 1];
    }
}

}  // namespace

// Alternates between taking ready output and feeding input until `frames` are written. It returns
// fewer only when the source gives nothing yet and has not ended.
std::size_t MixBus::pull_stretched(float* out, std::size_t frames, const Source& source)
{
    std::size_t done = 0;
    while (done < frames) {
        if (stretcher_->available() > 0) {
            done += stretcher_->take(out + 2 * done, frames - done);
            continue;
        }
        const std::size_t want = stretcher_->input_wanted();
        const std::size_t got = fetch(feed_at_, scratch_.data(), want, source);
        if (got > 0) {
            stretcher_->feed(scratch_.data(), got);
        } else if (source_ended_) {
            // The song is over: silence pushes out what the window holds.
            std::fill_n(scratch_.begin(), want * 2, 0.0f);
            stretcher_->feed(scratch_.data(), want);
        } else {
            break;  // nothing decoded yet
        }
    }
    return done;
}

std::size_t MixBus::plain(float* out, std::size_t frames, const Source& source, const Spans& spans)
{
    std::size_t done = 0;
    while (done < frames) {
        const std::int64_t start = plain_at_;
        const std::size_t n = fetch(plain_at_, out + 2 * done, frames - done, source);
        if (n == 0)
            break;
        // The song time of `start` is looked up after the fetch, which may have just recorded a
        // jump at this very frame.
        spans(done, n, song_of(static_cast<double>(start)), 1.0);
        done += n;
    }
    heard_ = static_cast<double>(plain_at_);
    // Fading out the stretcher that played until now.
    if (fade_left_ > 0 && stretcher_) {
        const std::size_t n = std::min(done, fade_left_);
        other_.assign(n * 2, 0.0f);
        pull_stretched(other_.data(), n, source);
        crossfade(out, other_.data(), n, fade_left_);
        fade_left_ -= n;
    }
    return done;
}

std::size_t MixBus::stretched(float* out, std::size_t frames, const Source& source, const Spans& spans)
{
    const std::size_t done = pull_stretched(out, frames, source);
    const double step = stretcher_->ratios().tempo;
    for (std::size_t j = 0; j < done;) {
        // Up to where the stream jumps (a loop's end), one song offset.
        const double until_jump = (static_cast<double>(next_segment_start(heard_)) - heard_) / step;
        // Rounded up, since a frame that starts before the jump still belongs to this side: 2
        // stream frames at tempo 1.5 give 1.33, so 2 output frames, at 0 and 1.5. The minimum of 1
        // keeps the loop moving.
        const std::size_t n = until_jump >= static_cast<double>(done - j)
                                  ? done - j
                                  : static_cast<std::size_t>(std::max(1.0, std::ceil(until_jump)));
        spans(j, n, song_of(heard_), step);
        heard_ += static_cast<double>(n) * step;
        j += n;
    }
    // The output cannot run ahead of the input it comes from.
    heard_ = std::min(heard_, static_cast<double>(source_ended_ ? taken_ : feed_at_));
    // Fading out the plain way that played until now.
    if (fade_left_ > 0) {
        const std::size_t n = std::min(done, fade_left_);
        other_.assign(n * 2, 0.0f);
        fetch(fade_from_, other_.data(), n, source);
        crossfade(out, other_.data(), n, fade_left_);
        fade_left_ -= n;
    }
    return done;
}

void MixBus::start_stretching()
{
    if (!stretcher_)
        stretcher_ = std::make_unique<LiveStretcher>(MIX_RATE, wanted_);
    stretcher_->set_ratios(wanted_);
    // The frames just played fill the stretcher's window, so that its
    // first output continues them.
    const std::int64_t at = plain_at_;
    std::int64_t lead_at = std::max<std::int64_t>({at - static_cast<std::int64_t>(stretcher_->lead_in_frames()),
                                                   taken_ - static_cast<std::int64_t>(HISTORY_FRAMES), 0});
    std::vector<float> lead;
    while (lead_at < at) {
        const std::size_t want = static_cast<std::size_t>(at - lead_at);
        const std::size_t old = lead.size();
        lead.resize(old + want * 2);
        // fetch() stops at each jump, hence the loop. The empty source is not called, because
        // lead_at is below taken_ here and the history answers.
        const std::size_t got = fetch(lead_at, lead.data() + old, want, {});
        lead.resize(old + got * 2);
        if (got == 0)
            break;
    }
    stretcher_->restart(lead.data(), lead.size() / 2);
    feed_at_ = at;
    heard_ = static_cast<double>(at);
    fade_from_ = at;
    fade_left_ = FADE_FRAMES;
    stretching_ = true;
}

void MixBus::stop_stretching()
{
    // The stretcher may have taken frames beyond the one heard, so the plain way steps back to it.
    // With heard_ at 1000.4 and taken_ at 5000, it resumes at 1000 and reads 4000 frames from the
    // history before asking the source.
    plain_at_ = std::clamp<std::int64_t>(std::llround(heard_), taken_ - static_cast<std::int64_t>(HISTORY_FRAMES), taken_);
    fade_left_ = FADE_FRAMES;
    stretching_ = false;
}

std::size_t MixBus::produce(float* out, std::size_t frames, const Source& source, const Spans& spans)
{
    // Identity ratios are not passed on to the stretcher here, so it fades out at the tempo and
    // key it last had.
    if (wanted_.is_identity() && stretching_)
        stop_stretching();
    else if (!wanted_.is_identity() && !stretching_)
        start_stretching();
    else if (stretching_)
        stretcher_->set_ratios(wanted_);
    return stretching_ ? stretched(out, frames, source, spans) : plain(out, frames, source, spans);
}

}  // namespace stemdesk
