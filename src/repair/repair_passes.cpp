#include "repair/repair_passes.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <limits>
#include <span>
#include <stdexcept>

#include "repair/duck_processor.h"
#include "repair/parallel.h"
#include "repair/sound_file.h"
#include "repair/zero_phase_stream.h"

namespace stemdesk {

namespace {

// Frames read from each file per step (1.4 s at 48 kHz). Every buffer of
// the repair holds a few of these, or a few filter settle lengths.
constexpr std::size_t CHUNK_FRAMES = 1 << 16;

// Frames counted between two looks at the shortest length known (a
// minute and a half at 48 kHz).
constexpr std::size_t COUNT_STEP_FRAMES = 1 << 22;

// Values appended at the back and consumed at the front; the consumed ones
// are dropped once they fill half the storage, so each value moves at
// most once on average.
template <class T>
class Fifo {
public:
    std::vector<T>& tail() { return values_; }
    std::span<const T> view() const { return std::span<const T>(values_).subspan(head_); }
    std::size_t size() const { return values_.size() - head_; }
    void drop(std::size_t count)
    {
        head_ += count;
        if (head_ >= values_.size() / 2) {
            values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    std::vector<T> values_;
    std::size_t head_ = 0;
};

// A file that gave fewer frames than the first pass counted was changed
// (cut, replaced) while the repair ran.
void check_complete(const StemSource& source, std::size_t read, std::size_t expected)
{
    if (read != expected)
        throw std::runtime_error(QStringLiteral("'%1' changed while the repair was reading it (%2 frames at the "
                                                "working rate instead of %3)")
                                     .arg(QDir::toNativeSeparators(source.path()))
                                     .arg(read)
                                     .arg(expected)
                                     .toStdString());
}

// The drums, read as mono at the working rate and taken through the kick
// analysis in two tasks per step, which may run at the same time:
// read_step() reads and high-passes the next chunk while analyse_step()
// takes the chunk of the step before on; end_step() hands it over.
class DrumPipeline {
public:
    DrumPipeline(const QString& path, int sr, std::size_t frames)
        : source_(path, sr, StemSource::Layout::mono), kick_(sr, KICK_ENV_MS), frames_(frames), chunk_(CHUNK_FRAMES)
    {
        source_.set_limit(frames);
    }

    KickStream& kick() { return kick_; }
    bool done() const { return analysed_; }
    std::size_t nonfinite_samples() const { return source_.nonfinite_samples(); }

    void read_step()
    {
        if (read_all_)
            return;
        std::vector<double>& high = high_[1 - current_];
        const std::size_t got = source_.read(chunk_.data(), CHUNK_FRAMES);
        read_ += got;
        kick_.high_pass(std::span<const float>(chunk_.data(), got), high);
        if (got < CHUNK_FRAMES) {
            check_complete(source_, read_, frames_);
            kick_.finish_high_pass(high);
            read_all_ = true;
        }
    }

    // Appends the drive values that are ready (none in a first run).
    void analyse_step(std::vector<float>& drive)
    {
        if (analysed_)
            return;
        kick_.low_end(high_[current_], drive);
        if (last_handed_over_) {
            kick_.finish(drive);
            analysed_ = true;
        }
    }

    void end_step()
    {
        high_[current_].clear();
        current_ = 1 - current_;
        last_handed_over_ = read_all_;
    }

private:
    StemSource source_;
    KickStream kick_;
    std::size_t frames_;
    std::vector<float> chunk_;
    std::vector<double> high_[2];  // high-passed chunks: analysed, being read
    std::size_t current_ = 0;
    std::size_t read_ = 0;
    bool read_all_ = false;
    bool last_handed_over_ = false;
    bool analysed_ = false;
};

// Pass 2's stem: read, band-filtered channel by channel, mixed with its
// gain where the drive has reached, and written.
class StemRepair {
public:
    StemRepair(const StemRepairJob& job, int sr, std::size_t frames)
        : source_(job.source, sr),
          frames_(frames),
          excess_(job.excess),
          in_channels_(static_cast<std::size_t>(source_.channels())),
          out_channels_(std::max<std::size_t>(2, in_channels_)),
          writer_(job.target, static_cast<int>(out_channels_), sr, SoundFileFormat::wav_pcm_24),
          // A mono stem is filtered once and written as two identical channels.
          band_(safe_sos_bandpass(job.band.first, job.band.second, sr), source_.channels()),
          chunk_(CHUNK_FRAMES * in_channels_)
    {
        source_.set_limit(frames);
    }

    bool finished() const { return done_ == frames_; }
    bool source_ended() const { return source_ended_; }
    std::size_t done() const { return done_; }
    std::size_t nonfinite_samples() const { return source_.nonfinite_samples(); }

    // `drive` holds the drive from frame `drive_from` on.
    void step(std::span<const float> drive, std::size_t drive_from)
    {
        if (!source_ended_)
            read_and_filter();
        mix(drive, drive_from);
    }

    void commit() { writer_.commit(); }

private:
    void read_and_filter()
    {
        const std::size_t got = source_.read(chunk_.data(), CHUNK_FRAMES);
        read_ += got;
        const auto samples = chunk_.begin() + static_cast<std::ptrdiff_t>(got * in_channels_);
        x_.tail().insert(x_.tail().end(), chunk_.begin(), samples);
        band_.push(std::span<const float>(chunk_.data(), got * in_channels_), band_out_.tail());
        if (got < CHUNK_FRAMES) {
            check_complete(source_, read_, frames_);
            band_.finish(band_out_.tail());
            source_ended_ = true;
        }
    }

    void mix(std::span<const float> drive, std::size_t drive_from)
    {
        const std::size_t drive_end = drive_from + drive.size();
        const std::size_t band_frames = band_out_.size() / in_channels_;
        const std::size_t count = std::min(band_frames, drive_end > done_ ? drive_end - done_ : 0);
        if (count == 0)
            return;
        const std::span<const float> x = x_.view();
        const std::span<const double> b = band_out_.view();
        const std::span<const float> gain_drive = drive.subspan(done_ - drive_from, count);
        mixed_.resize(count * out_channels_);
        for (std::size_t i = 0; i < count; ++i) {
            const float g = drive_gain(excess_, gain_drive[i]);
            for (std::size_t oc = 0; oc < out_channels_; ++oc) {
                const std::size_t at = i * in_channels_ + (in_channels_ == 1 ? 0 : oc);
                const float y = band_gain_sample(x[at], static_cast<float>(b[at]), g);
                mixed_[i * out_channels_ + oc] = std::clamp(y, -1.0f, 1.0f);  // as save_duck_audio() writes
            }
        }
        writer_.write(mixed_.data(), count);
        x_.drop(count * in_channels_);
        band_out_.drop(count * in_channels_);
        done_ += count;
    }

    StemSource source_;
    std::size_t frames_;
    float excess_;
    std::size_t in_channels_;
    std::size_t out_channels_;
    SoundFileWriter writer_;
    ZeroPhaseStream band_;
    std::vector<float> chunk_;
    Fifo<float> x_;           // the stem from done_ on
    Fifo<double> band_out_;   // its band from done_ on
    std::vector<float> mixed_;
    std::size_t read_ = 0;
    bool source_ended_ = false;
    std::size_t done_ = 0;
};

}  // namespace

CommonLength common_length(const std::vector<std::unique_ptr<StemSource>>& sources)
{
    // Each file is read until it ends or passes the shortest length known
    // so far, which every file that ends may lower.
    std::atomic<std::size_t> bound{std::numeric_limits<std::size_t>::max()};
    std::vector<std::size_t> lengths(sources.size());
    parallel_for(sources.size(), [&](std::size_t i, std::size_t) {
        std::size_t reached = 0;
        while (reached < bound.load()) {
            reached = sources[i]->length_up_to(std::min(bound.load(), reached + COUNT_STEP_FRAMES));
            if (sources[i]->at_end()) {
                std::size_t known = bound.load();
                while (reached < known && !bound.compare_exchange_weak(known, reached)) {
                }
                break;
            }
        }
        lengths[i] = reached;
    });
    CommonLength common;
    common.frames = bound.load();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i]->at_end() && lengths[i] == common.frames) {
            common.shortest = sources[i]->path();
            break;
        }
    }
    return common;
}

std::size_t longest_padding(const std::vector<StemRepairJob>& jobs, int sr)
{
    std::size_t padding = std::max(zero_phase_padlen(safe_sos_highpass(KICK_HIGHPASS_HZ, sr)),
                                   zero_phase_padlen(safe_sos_lowpass(KICK_LOWPASS_HZ, sr)));
    for (const StemRepairJob& job : jobs)
        padding = std::max(padding, zero_phase_padlen(safe_sos_bandpass(job.band.first, job.band.second, sr)));
    return padding;
}

KickStats analyse_kick(const QString& drums, int sr, std::size_t frames)
{
    DrumPipeline pipeline(drums, sr, frames);
    std::vector<float> no_drive;
    while (!pipeline.done()) {
        parallel_for(2, [&](std::size_t task, std::size_t) {
            if (task == 0)
                pipeline.analyse_step(no_drive);
            else
                pipeline.read_step();
        });
        pipeline.end_step();
    }
    return pipeline.kick().stats();
}

NonfiniteCounts repair_bands(const QString& drums, const std::vector<StemRepairJob>& jobs, int sr, std::size_t frames,
                             const KickStats& kick, const DriveShape& shape)
{
    DrumPipeline pipeline(drums, sr, frames);
    pipeline.kick().set_drive(kick, shape.gamma, shape.attack_s, shape.release_s);
    std::vector<std::unique_ptr<StemRepair>> stems;
    for (const StemRepairJob& job : jobs)
        stems.push_back(std::make_unique<StemRepair>(job, sr, frames));

    // The drums run ahead: the stems use the drive of earlier steps while
    // the drums work on the next chunks.
    Fifo<float> drive;
    std::size_t drive_from = 0;  // the frame of drive.view()[0]
    std::vector<float> incoming;
    auto all_finished = [&] {
        return std::all_of(stems.begin(), stems.end(), [](const auto& s) { return s->finished(); });
    };
    while (!all_finished()) {
        std::size_t before = 0;
        for (const auto& s : stems)
            before += s->done();
        const bool drums_were_done = pipeline.done();
        const std::span<const float> ready = drive.view();
        incoming.clear();
        // The stems' steps, the longest, are handed out first.
        parallel_for(stems.size() + 2, [&](std::size_t task, std::size_t) {
            if (task < stems.size())
                stems[task]->step(ready, drive_from);
            else if (task == stems.size())
                pipeline.analyse_step(incoming);
            else
                pipeline.read_step();
        });
        pipeline.end_step();
        drive.tail().insert(drive.tail().end(), incoming.begin(), incoming.end());

        std::size_t after = 0;
        std::size_t oldest = frames;
        for (const auto& s : stems) {
            after += s->done();
            oldest = std::min(oldest, s->done());
        }
        drive.drop(oldest - drive_from);
        drive_from = oldest;
        const bool sources_done =
            std::all_of(stems.begin(), stems.end(), [](const auto& s) { return s->source_ended(); });
        if (after == before && drums_were_done && sources_done)
            throw std::logic_error("The repair stopped making progress");
    }
    for (const auto& s : stems)
        s->commit();

    NonfiniteCounts counts{pipeline.nonfinite_samples()};
    for (const auto& s : stems)
        counts.push_back(s->nonfinite_samples());
    return counts;
}

}  // namespace stemdesk
