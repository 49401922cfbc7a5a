#include "repair/repair_passes.h"

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <stdexcept>

#include "core/block_pipe.h"
#include "repair/duck_processor.h"
#include "core/task.h"
#include "audio/sound_file.h"
#include "repair/zero_phase_stream.h"

namespace stemdesk {

namespace {

// Frames read from a file at a time (a third of a second at 48 kHz). The
// buffers of the repair hold a few of these, or a few filter settle
// lengths; smaller buffers cost fewer page faults to fill.
constexpr std::size_t CHUNK_FRAMES = 1 << 14;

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

// Blocks waiting between the drums' two halves, and in each stem's drive:
// enough for either side to work while the other does.
constexpr std::size_t PIPE_BLOCKS = 2;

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
// analysis in two halves that run on threads of their own: read() reads
// and high-passes them, analyse() takes them on through the rest.
class DrumPipeline {
public:
    DrumPipeline(const QString& path, int sr, std::size_t frames, std::stop_token stop)
        : source_(path, sr, StemSource::Layout::mono, std::move(stop)), kick_(sr, KICK_ENV_MS), frames_(frames), chunk_(CHUNK_FRAMES)
    {
        source_.set_limit(frames);
    }

    KickStream& kick() { return kick_; }
    const SampleFaults& faults() const { return source_.faults(); }

    // Hands the high-passed drums on through `high`, closing it at the end.
    void read(BlockPipe<double>& high)
    {
        std::vector<double> block;
        std::size_t read = 0;
        for (;;) {
            const std::size_t got = source_.read(chunk_.data(), CHUNK_FRAMES);
            read += got;
            kick_.high_pass(std::span<const float>(chunk_.data(), got), block);
            const bool last = got < CHUNK_FRAMES;
            if (last) {
                check_complete(source_, read, frames_);
                kick_.finish_high_pass(block);
            }
            if (!block.empty() && !high.put(block))
                return;  // stopped
            if (last) {
                high.close();
                return;
            }
        }
    }

    // Takes the high-passed drums from `high` to the end; `deliver(values)`
    // receives the drive values as they are ready (none in a first run),
    // empties the vector, and returns false to stop.
    template <class Deliver>
    void analyse(BlockPipe<double>& high, Deliver&& deliver)
    {
        std::vector<double> block;
        std::vector<float> drive;
        while (high.get(block)) {
            kick_.low_end(block, drive);
            if (!deliver(drive))
                return;
        }
        if (high.aborted())
            return;
        kick_.finish(drive);
        deliver(drive);
    }

private:
    StemSource source_;
    KickStream kick_;
    std::size_t frames_;
    std::vector<float> chunk_;
};

// Pass 2's stem: read, band-filtered channel by channel, mixed with its
// gain where the drive has reached, and written.
class StemRepair {
public:
    StemRepair(const StemRepairJob& job, int sr, std::size_t frames, std::stop_token stop)
        : source_(job.source, sr, StemSource::Layout::as_stored, std::move(stop)),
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

    const SampleFaults& faults() const { return source_.faults(); }

    // Repairs the whole stem, its drive taken from `drive` as it comes.
    void run(BlockPipe<float>& drive)
    {
        std::vector<float> block;
        while (done_ < frames_) {
            if (!source_ended_)
                read_and_filter();
            // Everything the band filter has given is mixed, waiting for
            // the drive where it is not there yet.
            while (band_out_.size() > 0) {
                if (drive_.size() == 0) {
                    if (!drive.get(block)) {
                        if (drive.aborted())
                            return;  // stopped
                        throw std::logic_error("The gain drive ended before the stem");
                    }
                    drive_.tail().insert(drive_.tail().end(), block.begin(), block.end());
                }
                mix();
            }
        }
        // On the disk while the other stems still work: the renames at
        // the end then take no time.
        writer_.finish();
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

    // Mixes, gains and writes what both the band and the drive cover.
    void mix()
    {
        const std::size_t count = std::min(band_out_.size() / in_channels_, drive_.size());
        if (count == 0)
            return;
        const std::span<const float> x = x_.view();
        const std::span<const double> b = band_out_.view();
        const std::span<const float> gain_drive = drive_.view().first(count);
        mixed_.resize(count * out_channels_);
        // Clipped as save_duck_audio() writes.
        auto sample = [](float x, double b, float g) {
            return std::clamp(band_gain_sample(x, static_cast<float>(b), g), -1.0f, 1.0f);
        };
        float* out = mixed_.data();
        if (in_channels_ == 2) {  // the usual stem, written out for speed
            for (std::size_t i = 0; i < count; ++i) {
                const float g = drive_gain(excess_, gain_drive[i]);
                out[2 * i] = sample(x[2 * i], b[2 * i], g);
                out[2 * i + 1] = sample(x[2 * i + 1], b[2 * i + 1], g);
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                const float g = drive_gain(excess_, gain_drive[i]);
                for (std::size_t oc = 0; oc < out_channels_; ++oc) {
                    const std::size_t at = i * in_channels_ + (in_channels_ == 1 ? 0 : oc);
                    out[i * out_channels_ + oc] = sample(x[at], b[at], g);
                }
            }
        }
        writer_.write(mixed_.data(), count);
        x_.drop(count * in_channels_);
        band_out_.drop(count * in_channels_);
        drive_.drop(count);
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
    Fifo<float> drive_;       // the gain drive from done_ on
    std::vector<float> mixed_;
    std::size_t read_ = 0;
    bool source_ended_ = false;
    std::size_t done_ = 0;
};

// Hands the drive on to every stem's pipe, the first `frames` values only.
class DriveFanout {
public:
    DriveFanout(std::vector<std::unique_ptr<BlockPipe<float>>>& drives, std::size_t frames)
        : drives_(drives), frames_(frames)
    {
    }

    // Passes `values` on and empties it; false when stopped.
    bool deliver(std::vector<float>& values)
    {
        values.resize(std::min(values.size(), frames_ - delivered_));
        delivered_ += values.size();
        bool go_on = true;
        for (std::size_t i = 0; go_on && !values.empty() && i < drives_.size(); ++i) {
            copy_.assign(values.begin(), values.end());
            go_on = drives_[i]->put(copy_);
        }
        values.clear();
        return go_on;
    }

    void close()
    {
        for (const auto& d : drives_)
            d->close();
    }

private:
    std::vector<std::unique_ptr<BlockPipe<float>>>& drives_;
    std::size_t frames_;
    std::size_t delivered_ = 0;
    std::vector<float> copy_;
};

}  // namespace

struct GuideSpill::Impl {
    QTemporaryFile file;
    std::size_t written = 0;
    bool failed = false;
};

GuideSpill::GuideSpill(const QString& folder) : d_(std::make_unique<Impl>())
{
    // A name no folder scan takes for a stem; removed with this object.
    d_->file.setFileTemplate(QDir(folder).filePath(QStringLiteral(".kick_guide-XXXXXX.part")));
    d_->failed = !d_->file.open();
}

GuideSpill::~GuideSpill() = default;

void GuideSpill::append(std::span<const float> values)
{
    if (d_->failed)
        return;
    const auto bytes = static_cast<qint64>(values.size_bytes());
    d_->failed = d_->file.write(reinterpret_cast<const char*>(values.data()), bytes) != bytes;
    d_->written += values.size();
}

bool GuideSpill::finish_writing(std::size_t expected)
{
    usable_ = !d_->failed && d_->written == expected && d_->file.flush() && d_->file.seek(0);
    if (!usable_)
        d_->file.resize(0);  // gives its room back at once
    return usable_;
}

std::size_t GuideSpill::read(float* out, std::size_t count)
{
    const auto bytes = static_cast<qint64>(count * sizeof(float));
    const qint64 got = d_->file.read(reinterpret_cast<char*>(out), bytes);
    if (got < 0 || got % static_cast<qint64>(sizeof(float)) != 0)
        throw std::runtime_error(QStringLiteral("Cannot read the repair's working file '%1': %2")
                                     .arg(QDir::toNativeSeparators(d_->file.fileName()), d_->file.errorString())
                                     .toStdString());
    return static_cast<std::size_t>(got) / sizeof(float);
}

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

KickAnalysis analyse_kick(const QString& drums, int sr, std::size_t frames, std::stop_token stop, GuideSpill* spill)
{
    DrumPipeline pipeline(drums, sr, frames, std::move(stop));
    if (spill)
        pipeline.kick().keep_guide([spill](std::span<const float> guide) { spill->append(guide); });
    BlockPipe<double> high(PIPE_BLOCKS);
    run_together({[&] { pipeline.read(high); },
                  [&] { pipeline.analyse(high, [](std::vector<float>&) { return true; }); }},
                 [&] { high.abort(); });
    if (spill)
        spill->finish_writing(frames);
    return {pipeline.kick().stats(), pipeline.faults()};
}

FaultCounts repair_bands(const QString& drums, const std::vector<StemRepairJob>& jobs, int sr, std::size_t frames,
                         const KickAnalysis& kick, const DriveShape& shape, std::stop_token stop,
                         GuideSpill* spill)
{
    std::vector<std::unique_ptr<StemRepair>> stems;
    std::vector<std::unique_ptr<BlockPipe<float>>> drives;
    for (const StemRepairJob& job : jobs) {
        stems.push_back(std::make_unique<StemRepair>(job, sr, frames, stop));
        drives.push_back(std::make_unique<BlockPipe<float>>(PIPE_BLOCKS));
    }
    DriveFanout fanout(drives, frames);
    BlockPipe<double> high(PIPE_BLOCKS);

    // The drive on one thread (two when it comes from the drums), each stem
    // on a thread of its own; the pipes bound how far any runs ahead.
    std::vector<std::function<void()>> tasks;
    std::unique_ptr<DrumPipeline> pipeline;
    if (spill && spill->usable()) {
        tasks.emplace_back([&] {
            KickStream guide_to_drive(sr, KICK_ENV_MS);
            guide_to_drive.set_drive(kick.stats, shape.gamma, shape.attack_s, shape.release_s);
            std::vector<float> guide(CHUNK_FRAMES);
            std::vector<float> drive;
            while (const std::size_t got = spill->read(guide.data(), CHUNK_FRAMES)) {
                guide_to_drive.from_guide(std::span<const float>(guide.data(), got), drive);
                if (!fanout.deliver(drive))
                    return;  // stopped
            }
            guide_to_drive.finish_from_guide(drive);
            if (fanout.deliver(drive))
                fanout.close();
        });
    } else {
        pipeline = std::make_unique<DrumPipeline>(drums, sr, frames, stop);
        pipeline->kick().set_drive(kick.stats, shape.gamma, shape.attack_s, shape.release_s);
        tasks.emplace_back([&] { pipeline->read(high); });
        tasks.emplace_back([&] {
            pipeline->analyse(high, [&](std::vector<float>& values) { return fanout.deliver(values); });
            fanout.close();
        });
    }
    for (std::size_t i = 0; i < stems.size(); ++i)
        tasks.emplace_back([&, i] { stems[i]->run(*drives[i]); });
    run_together(tasks, [&] {
        high.abort();
        for (const auto& d : drives)
            d->abort();
    });
    for (const auto& s : stems)
        s->commit();

    FaultCounts counts{kick.faults};
    for (const auto& s : stems)
        counts.push_back(s->faults());
    return counts;
}

}  // namespace stemdesk
