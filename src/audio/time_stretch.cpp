#include "audio/time_stretch.h"

#include <rubberband/RubberBandStretcher.h>

#include "core/block_pipe.h"
#include "core/places.h"
#include "core/task.h"

#include <QFile>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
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

// A part's output on its way to the calling thread: raw stereo frames in
// a temporary file that is unlinked as soon as it is made, so that nothing
// is left behind however the process ends. The part's thread appends; the
// calling thread reads behind it, as far as has been written, even while
// the part still runs.
class SpillFile {
public:
    SpillFile()
    {
        std::string pattern = QFile::encodeName(temp_dir()).toStdString() + "/stemdesk-stretch-XXXXXX";
        fd_ = mkstemp(pattern.data());
        if (fd_ < 0)
            fail("make");
        unlink(pattern.c_str());
    }
    ~SpillFile() { close(fd_); }
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Part's thread.
    void append(const float* frames, std::size_t count)
    {
        const auto* bytes = reinterpret_cast<const char*>(frames);
        std::size_t left = count * FRAME_BYTES;
        auto at = static_cast<off_t>(appended_ * FRAME_BYTES);
        while (left > 0) {
            const ssize_t n = pwrite(fd_, bytes, left, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("write");
            bytes += n;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        appended_ += count;
    }
    // Part's thread: frames appended so far, for publishing.
    std::size_t appended() const { return appended_; }

    // Calling thread: `count` frames from frame `from`, which have been
    // appended.
    void read(float* out, std::size_t from, std::size_t count) const
    {
        auto* bytes = reinterpret_cast<char*>(out);
        std::size_t left = count * FRAME_BYTES;
        auto at = static_cast<off_t>(from * FRAME_BYTES);
        while (left > 0) {
            const ssize_t n = pread(fd_, bytes, left, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("read");
            bytes += n;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    static constexpr std::size_t FRAME_BYTES = 2 * sizeof(float);

    [[noreturn]] static void fail(const char* what)
    {
        const int error = errno;
        throw std::runtime_error(QStringLiteral("Cannot %1 a temporary file of the stretch in '%2': %3")
                                     .arg(QLatin1String(what), temp_dir(), QString::fromLocal8Bit(std::strerror(error)))
                                     .toStdString());
    }

    int fd_ = -1;
    std::size_t appended_ = 0;
};

// Joins the parts' outputs into one stream: the first `fade` frames of
// each part after the first are crossfaded with the last `fade` frames of
// the part before, and the total is made `total` frames long.
class Splicer {
public:
    Splicer(const FrameSink& sink, std::size_t fade, std::size_t total) : sink_(sink), fade_(fade), total_(total) {}

    // The next frames come from the next part.
    void begin_part()
    {
        joining_ = true;
        head_.clear();
    }

    void add(const float* frames, std::size_t count)
    {
        if (joining_) {
            const std::size_t n = std::min(count, fade_ - head_.size() / 2);
            head_.insert(head_.end(), frames, frames + n * 2);
            frames += n * 2;
            count -= n;
            if (head_.size() / 2 < fade_)
                return;
            crossfade();
            joining_ = false;
        }
        // All but the last `fade` frames go on; those wait for the next part.
        held_.insert(held_.end(), frames, frames + count * 2);
        if (held_.size() / 2 > fade_) {
            const std::size_t out = held_.size() / 2 - fade_;
            give(held_.data(), out);
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(out * 2));
        }
    }

    // The held end, and silence to the total where the last part fell
    // short of it.
    void finish()
    {
        give(held_.data(), held_.size() / 2);
        held_.clear();
        const std::vector<float> silence(4096 * 2, 0.0f);
        while (given_ < total_)
            give(silence.data(), std::min<std::size_t>(4096, total_ - given_));
    }

private:
    void give(const float* frames, std::size_t count)
    {
        count = std::min(count, total_ - given_);
        if (count > 0)
            sink_(frames, count);
        given_ += count;
    }

    // The two stretchers play the same sound with phases of their own: a
    // plain crossfade of a held chord cancels where they disagree (by 4 dB
    // and more midway, differently in each part of the spectrum). So the
    // crossfade is led by the level: its gain is set, frame by frame, so
    // that the power around the frame (FADE_LEVEL_FRAMES, about a period of
    // a low bass note) is the crossfade of the two parts' powers there, up
    // to MAX_FADE_GAIN where they nearly cancel.
    void crossfade()
    {
        const auto powers = [&](const auto& frame) {
            std::vector<double> sum(fade_ + 1, 0.0);
            for (std::size_t f = 0; f < fade_; ++f) {
                const auto [l, r] = frame(f);
                sum[f + 1] = sum[f] + l * l + r * r;
            }
            return sum;
        };
        std::vector<double> weight(fade_);
        for (std::size_t f = 0; f < fade_; ++f)
            weight[f] = 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(f) + 0.5) / static_cast<double>(fade_));
        const auto mixed = [&](std::size_t f, std::size_t c) {
            return (1.0 - weight[f]) * held_[f * 2 + c] + weight[f] * head_[f * 2 + c];
        };
        const std::vector<double> a = powers([&](std::size_t f) {
            return std::pair<double, double>(held_[f * 2], held_[f * 2 + 1]);
        });
        const std::vector<double> b = powers([&](std::size_t f) {
            return std::pair<double, double>(head_[f * 2], head_[f * 2 + 1]);
        });
        const std::vector<double> y = powers([&](std::size_t f) { return std::pair<double, double>(mixed(f, 0), mixed(f, 1)); });
        std::vector<float> out(fade_ * 2);
        for (std::size_t f = 0; f < fade_; ++f) {
            const std::size_t lo = f > FADE_LEVEL_FRAMES / 2 ? f - FADE_LEVEL_FRAMES / 2 : 0;
            const std::size_t hi = std::min(fade_, f + FADE_LEVEL_FRAMES / 2);
            const double wanted = (1.0 - weight[f]) * (a[hi] - a[lo]) + weight[f] * (b[hi] - b[lo]);
            const double got = y[hi] - y[lo];
            const double gain = got > 0.0 ? std::min(std::sqrt(wanted / got), MAX_FADE_GAIN) : 1.0;
            for (std::size_t c = 0; c < 2; ++c)
                out[f * 2 + c] = static_cast<float>(mixed(f, c) * gain);
        }
        give(out.data(), fade_);
        held_.clear();
    }

    static constexpr std::size_t FADE_LEVEL_FRAMES = 1024;
    static constexpr double MAX_FADE_GAIN = 4.0;

    const FrameSink& sink_;
    const std::size_t fade_;
    const std::size_t total_;
    std::size_t given_ = 0;
    bool joining_ = false;
    std::vector<float> held_;  // the current part's last frames, not yet given
    std::vector<float> head_;  // the next part's first frames, while joining
};

// What one part stretches and hands on: input frames [from, to); the
// stretcher's first output frame is output frame `offset`; it hands on
// output frames [keep_from, keep_to).
struct PartPlan {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t offset = 0;
    std::size_t keep_from = 0;
    std::size_t keep_to = 0;
};

std::vector<PartPlan> plan_parts(int rate, double tempo, std::size_t input_frames, std::span<const std::size_t> seams)
{
    const auto min_part = static_cast<std::size_t>(MIN_STRETCH_PART_S * rate);
    std::size_t last = 0;
    for (const std::size_t s : seams) {
        if (s < last + min_part || s + min_part > input_frames)
            throw std::invalid_argument("stretch_offline_in_parts: seams out of order, or closer than a part's least length");
        last = s;
    }
    const auto lead_in = static_cast<std::size_t>(PART_LEAD_IN_S * rate);
    const auto run_on = static_cast<std::size_t>(PART_RUN_ON_S * rate);
    const std::size_t total = stretched_frames(input_frames, tempo);
    std::vector<std::size_t> out_seams;
    for (const std::size_t s : seams)
        out_seams.push_back(stretched_frames(s, tempo));
    std::vector<PartPlan> parts(seams.size() + 1);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        PartPlan& p = parts[k];
        if (k > 0) {
            p.keep_from = out_seams[k - 1] - SEAM_FADE_FRAMES;
            // The start whose first output frame falls nearest a whole
            // frame of the output (at 80 %, every fourth input frame), so
            // that the two parts' sound lines up to well within a frame.
            const auto latest = static_cast<std::size_t>(std::floor(static_cast<double>(p.keep_from) * tempo)) - lead_in;
            double best = 1.0;
            for (std::size_t from = latest; from + 64 > latest && from > 0; --from) {
                const double at = static_cast<double>(from) / tempo;
                const double off = std::fabs(at - std::round(at));
                if (off < best) {
                    best = off;
                    p.from = from;
                }
            }
            p.offset = static_cast<std::size_t>(std::llround(static_cast<double>(p.from) / tempo));
        }
        if (k + 1 < parts.size()) {
            p.keep_to = out_seams[k];
            p.to = std::min(input_frames,
                            static_cast<std::size_t>(std::ceil(static_cast<double>(p.keep_to) * tempo)) + run_on);
        } else {
            p.keep_to = total;
            p.to = input_frames;
        }
    }
    return parts;
}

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

bool stretch_offline_in_parts(int rate, StretchRatios ratios, std::size_t input_frames,
                              std::span<const std::size_t> seams,
                              const std::function<FrameSource(std::size_t from)>& open_at, const FrameSink& sink,
                              std::stop_token stop, std::size_t threads)
{
    ratios = ratios.clamped();
    const std::vector<PartPlan> parts = plan_parts(rate, ratios.tempo, input_frames, seams);
    const auto stretch_part = [&](const PartPlan& p, const FrameSink& out, std::stop_token part_stop) {
        std::size_t at = p.offset;  // the output frame of the stretcher's next frame
        return stretch_offline(
            rate, ratios, p.to - p.from, [&] { return open_at(p.from); },
            [&](const float* frames, std::size_t count) {
                const std::size_t begin = std::max(at, p.keep_from);
                const std::size_t end = std::min(at + count, p.keep_to);
                if (begin < end)
                    out(frames + (begin - at) * 2, end - begin);
                at += count;
            },
            part_stop);
    };
    if (parts.size() == 1)
        return stretch_part(parts[0], sink, stop);

    // The parts are stretched in order by the pool's threads, each into a
    // file of its own; the calling thread joins them in order, each as far
    // as it has been written, so that the sink (the export's encoder) keeps
    // up with the stretchers rather than waiting for the last of them.
    std::vector<std::unique_ptr<SpillFile>> spills;
    for (std::size_t k = 0; k < parts.size(); ++k)
        spills.push_back(std::make_unique<SpillFile>());
    struct Progress {
        std::size_t written = 0;  // frames the part has published
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Progress> progress(parts.size());
    bool pool_ended = false;
    std::stop_source halt;  // the caller's stop, or the calling thread leaving early
    const std::stop_callback on_caller(stop, [&] { halt.request_stop(); });
    const auto publish = [&](std::size_t k, bool done) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            progress[k].written = spills[k]->appended();
            progress[k].done = done;
        }
        changed.notify_all();
    };
    Task<void> pool([&](std::stop_token) {
        try {
            parallel_for(
                parts.size(),
                [&](std::size_t k, std::size_t) {
                    if (halt.stop_requested())
                        return;
                    SpillFile& spill = *spills[k];
                    const bool complete = stretch_part(
                        parts[k],
                        [&](const float* frames, std::size_t count) {
                            spill.append(frames, count);
                            publish(k, false);
                        },
                        halt.get_token());
                    if (complete)
                        publish(k, true);
                },
                threads == 0 ? usable_cores() : threads);
        } catch (...) {
            halt.request_stop();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                pool_ended = true;
            }
            changed.notify_all();
            throw;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            pool_ended = true;
        }
        changed.notify_all();
    });
    // Leaving early (a stop, the sink's failure) stops the stretchers.
    struct HaltOnExit {
        std::stop_source& halt;
        ~HaltOnExit() { halt.request_stop(); }
    } halt_on_exit{halt};

    Splicer splicer(sink, SEAM_FADE_FRAMES, parts.back().keep_to);
    std::vector<float> block(BLOCK_FRAMES * 2);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            splicer.begin_part();
        for (std::size_t read = 0;;) {
            Progress now;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return progress[k].written > read || progress[k].done || pool_ended; });
                now = progress[k];
            }
            if (now.written == read) {
                if (now.done)
                    break;
                pool.get();  // a part's failure; else the pool was stopped
                return false;
            }
            while (read < now.written) {
                const std::size_t n = std::min(BLOCK_FRAMES, now.written - read);
                spills[k]->read(block.data(), read, n);
                splicer.add(block.data(), n);
                read += n;
            }
        }
        spills[k].reset();  // its disk space
    }
    pool.get();
    splicer.finish();
    return !stop.stop_requested();
}

}  // namespace stemdesk
