#include "audio/time_stretch.h"

#include <rubberband/RubberBandStretcher.h>

#include "core/block_pipe.h"
#include "core/task.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace stemdesk {

namespace {

using RubberBand::RubberBandStretcher;

// The finer engine (R3) with its short window: it keeps a tone's pitch
// exact at any tempo, where the faster engine (R2) in its default "crisp"
// mode bends a held note by up to 2 % around the transients it finds, and
// it costs less processor time than R2 (the full R3 window costs four
// times as much, more than playback and export may take). Both channels
// are kept in step over the whole spectrum, which keeps the centre of a
// mix (voice, bass, kick) focused.
constexpr RubberBandStretcher::Options COMMON_OPTIONS = RubberBandStretcher::OptionEngineFiner |
                                                        RubberBandStretcher::OptionWindowShort |
                                                        RubberBandStretcher::OptionChannelsTogether;
// Key changes while playing must not jump or click.
constexpr RubberBandStretcher::Options LIVE_OPTIONS = COMMON_OPTIONS | RubberBandStretcher::OptionProcessRealTime |
                                                      RubberBandStretcher::OptionPitchHighConsistency;
constexpr RubberBandStretcher::Options OFFLINE_OPTIONS = COMMON_OPTIONS | RubberBandStretcher::OptionProcessOffline;

constexpr std::size_t BLOCK_FRAMES = 4096;
// Blocks the offline source may run ahead of the stretcher.
constexpr std::size_t READ_AHEAD_BLOCKS = 8;

double time_ratio(const StretchRatios& r)
{
    return 1.0 / r.tempo;
}

double pitch_scale(const StretchRatios& r)
{
    return std::pow(2.0, r.semitones / 12.0);
}

// Interleaved stereo to and from Rubber Band's one array per channel.
struct Planar {
    std::array<std::vector<float>, 2> channels;
    std::array<float*, 2> pointers{};

    explicit Planar(std::size_t frames)
    {
        for (std::size_t c = 0; c < 2; ++c) {
            channels[c].assign(frames, 0.0f);
            pointers[c] = channels[c].data();
        }
    }

    std::size_t capacity() const { return channels[0].size(); }

    const float* const* split(const float* interleaved, std::size_t frames)
    {
        for (std::size_t f = 0; f < frames; ++f) {
            channels[0][f] = interleaved[2 * f];
            channels[1][f] = interleaved[2 * f + 1];
        }
        return pointers.data();
    }

    void join(float* interleaved, std::size_t frames) const
    {
        for (std::size_t f = 0; f < frames; ++f) {
            interleaved[2 * f] = channels[0][f];
            interleaved[2 * f + 1] = channels[1][f];
        }
    }
};

}  // namespace

StretchRatios StretchRatios::clamped() const
{
    StretchRatios r;
    r.tempo = std::isnan(tempo) ? 1.0 : std::clamp(tempo, MIN_TEMPO, MAX_TEMPO);
    r.semitones = std::isnan(semitones) ? 0.0 : std::clamp(semitones, -MAX_TRANSPOSE, MAX_TRANSPOSE);
    return r;
}

std::size_t stretched_frames(std::size_t input_frames, double tempo)
{
    return static_cast<std::size_t>(std::llround(static_cast<double>(input_frames) / tempo));
}

struct LiveStretcher::Impl {
    RubberBandStretcher rb;
    Planar in{MAX_FEED_FRAMES};
    Planar out{BLOCK_FRAMES};
    std::size_t discard = 0;  // output frames still to drop after a restart

    Impl(int rate, StretchRatios r)
        : rb(static_cast<std::size_t>(rate), 2, LIVE_OPTIONS, time_ratio(r), pitch_scale(r))
    {
        rb.setMaxProcessSize(MAX_FEED_FRAMES);
    }

    // Drops what restart() asked to drop, as far as it is there.
    void drop_discarded()
    {
        while (discard > 0) {
            const int ready = rb.available();
            if (ready <= 0)
                return;
            const std::size_t n = std::min({discard, static_cast<std::size_t>(ready), out.capacity()});
            rb.retrieve(out.pointers.data(), n);
            discard -= n;
        }
    }
};

LiveStretcher::LiveStretcher(int rate, StretchRatios ratios)
    : d_(std::make_unique<Impl>(rate, ratios.clamped())), ratios_(ratios.clamped())
{
    restart(nullptr, 0);
}

LiveStretcher::~LiveStretcher() = default;

void LiveStretcher::set_ratios(StretchRatios ratios)
{
    ratios = ratios.clamped();
    if (ratios.tempo != ratios_.tempo)
        d_->rb.setTimeRatio(time_ratio(ratios));
    if (ratios.semitones != ratios_.semitones)
        d_->rb.setPitchScale(pitch_scale(ratios));
    ratios_ = ratios;
}

std::size_t LiveStretcher::lead_in_frames() const
{
    return d_->rb.getPreferredStartPad();
}

void LiveStretcher::restart(const float* lead_in, std::size_t lead_frames)
{
    d_->rb.reset();
    const std::size_t pad = d_->rb.getPreferredStartPad();
    const std::size_t used = lead_in ? std::min(lead_frames, pad) : 0;
    std::vector<float> window((pad - used) * 2, 0.0f);
    if (used > 0)
        window.insert(window.end(), lead_in + (lead_frames - used) * 2, lead_in + lead_frames * 2);
    for (std::size_t at = 0; at < pad; at += MAX_FEED_FRAMES)
        feed(window.data() + at * 2, std::min(MAX_FEED_FRAMES, pad - at));
    d_->discard = d_->rb.getStartDelay();
    d_->drop_discarded();
}

std::size_t LiveStretcher::input_wanted() const
{
    return std::clamp<std::size_t>(d_->rb.getSamplesRequired(), 1, MAX_FEED_FRAMES);
}

void LiveStretcher::feed(const float* frames, std::size_t count)
{
    if (count > MAX_FEED_FRAMES)
        throw std::invalid_argument("LiveStretcher::feed: too many frames at once");
    d_->rb.process(d_->in.split(frames, count), count, false);
    d_->drop_discarded();
}

std::size_t LiveStretcher::available() const
{
    return d_->discard > 0 ? 0 : static_cast<std::size_t>(std::max(d_->rb.available(), 0));
}

std::size_t LiveStretcher::take(float* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min({count - done, available(), d_->out.capacity()});
        if (n == 0)
            break;
        const std::size_t got = d_->rb.retrieve(d_->out.pointers.data(), n);
        d_->out.join(out + done * 2, got);
        done += got;
        if (got < n)
            break;
    }
    return done;
}

bool stretch_offline(int rate, StretchRatios ratios, std::size_t input_frames,
                     const std::function<FrameSource()>& open_pass, const FrameSink& sink, std::stop_token stop)
{
    ratios = ratios.clamped();
    RubberBandStretcher rb(static_cast<std::size_t>(rate), 2, OFFLINE_OPTIONS, time_ratio(ratios), pitch_scale(ratios));
    rb.setMaxProcessSize(BLOCK_FRAMES);
    rb.setExpectedInputDuration(input_frames);
    Planar in(BLOCK_FRAMES);
    Planar out(BLOCK_FRAMES);
    std::vector<float> interleaved(BLOCK_FRAMES * 2);

    // A pass gives exactly `input_frames` frames: silence where the source
    // ends early, nothing beyond. The source (decoding and mixing) runs on
    // a thread of its own, a few blocks ahead of the stretcher, which keeps
    // a core busy by itself.
    const auto run_pass = [&](const std::function<void(const float* const*, std::size_t, bool)>& step) {
        const FrameSource source = open_pass();
        BlockPipe<float> blocks(READ_AHEAD_BLOCKS);
        Task<void> reader([&](std::stop_token) {
            try {
                std::vector<float> block;
                for (std::size_t at = 0; at < input_frames;) {
                    const std::size_t want = std::min(BLOCK_FRAMES, input_frames - at);
                    block.resize(want * 2);
                    std::size_t got = 0;
                    while (got < want) {
                        const std::size_t n = source(block.data() + got * 2, want - got);
                        if (n == 0)
                            break;
                        got += n;
                    }
                    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got * 2), block.end(), 0.0f);
                    at += want;
                    if (!blocks.put(block))
                        return;  // the stretcher stopped
                }
            } catch (...) {
                blocks.close();
                throw;
            }
            blocks.close();
        });
        const AbortOnExit<float> abort_on_exit(blocks);
        std::vector<float> ready;
        std::size_t at = 0;
        while (blocks.get(ready)) {
            if (stop.stop_requested())
                return false;
            const std::size_t n = ready.size() / 2;
            at += n;
            step(in.split(ready.data(), n), n, at == input_frames);
        }
        reader.get();  // the source's failure, if it had one
        return true;
    };

    const std::size_t wanted = stretched_frames(input_frames, ratios.tempo);
    std::size_t written = 0;
    // Hands on what is ready. At the end, Rubber Band's own threads (one
    // per channel where there are several processors) may still be at
    // work: it says -1 once everything is out.
    const auto deliver = [&](bool to_the_end) {
        for (;;) {
            const int ready = rb.available();
            if (ready < 0 || (ready == 0 && !to_the_end))
                return true;
            if (ready == 0) {
                if (stop.stop_requested())
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const std::size_t got =
                rb.retrieve(out.pointers.data(), std::min<std::size_t>(static_cast<std::size_t>(ready), BLOCK_FRAMES));
            const std::size_t kept = std::min(got, wanted - written);
            out.join(interleaved.data(), kept);
            if (kept > 0)
                sink(interleaved.data(), kept);
            written += kept;
        }
    };
    if (input_frames > 0) {
        if (rb.getEngineVersion() == 3) {
            // The finer engine's study only counts the frames it is given
            // (its analysis runs as it stretches): it is given the length
            // in silence, and the song is decoded and mixed once.
            const std::vector<float> silence(BLOCK_FRAMES * 2, 0.0f);
            for (std::size_t at = 0; at < input_frames;) {
                const std::size_t n = std::min(BLOCK_FRAMES, input_frames - at);
                at += n;
                rb.study(in.split(silence.data(), n), n, at == input_frames);
            }
        } else if (!run_pass([&](const float* const* data, std::size_t n, bool last) { rb.study(data, n, last); })) {
            return false;
        }
        if (!run_pass([&](const float* const* data, std::size_t n, bool last) {
                rb.process(data, n, last);
                deliver(false);
            }))
            return false;
        if (!deliver(true))
            return false;
    }
    // Rubber Band's offline length is exact to within a few frames; the
    // rule above is exact.
    std::fill(interleaved.begin(), interleaved.end(), 0.0f);
    while (written < wanted) {
        const std::size_t n = std::min(BLOCK_FRAMES, wanted - written);
        sink(interleaved.data(), n);
        written += n;
    }
    return true;
}

}  // namespace stemdesk
