#include "mixer/mix_engine.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "mixer/mix_buffers.h"
#include "audio/stem_stream.h"

namespace stemdesk {

namespace {

// A block is ~43 ms; the queue holds ~0.7 s, enough to ride out a slow
// disk, little enough to stay a few megabytes whatever the song's length.
constexpr std::size_t BLOCK_FRAMES = 2048;
constexpr std::size_t QUEUE_BLOCKS = 16;
// Gain changes (mute, solo, level, A/B, the fade-in after a seek) move by
// at most one unit of gain per RAMP_FRAMES frames: ~5 ms from silence to
// full level, short enough to feel instant, long enough not to click.
constexpr float RAMP_STEP = 1.0f / 256.0f;

}  // namespace

MixEngine::MixEngine(QList<MixerTrack> tracks) : tracks_(std::move(tracks))
{
    open_errors_.resize(static_cast<std::size_t>(tracks_.size()));
    controls_.resize(static_cast<std::size_t>(tracks_.size()));
    for (qsizetype i = 0; i < tracks_.size(); ++i) {
        const auto row = static_cast<int>(i);
        for (const bool repaired : {false, true}) {
            if (repaired && !tracks_[i].has_repaired())
                continue;
            Voice voice;
            voice.row = row;
            voice.repaired = repaired;
            try {
                voice.stream = std::make_unique<StemStream>(tracks_[i].path(repaired));
                length_ = std::max(length_, voice.stream->length());
            } catch (const std::exception& e) {
                QString& error = open_errors_[static_cast<std::size_t>(row)];
                if (error.isEmpty())
                    error = QString::fromUtf8(e.what());
            }
            voice.gain = repaired ? 0.0f : 1.0f;  // the default controls, settled
            voices_.push_back(std::move(voice));
        }
    }
    for (std::size_t i = 0; i < QUEUE_BLOCKS; ++i) {
        auto block = std::make_unique<Block>();
        block->data.resize(std::max<std::size_t>(voices_.size(), 1) * BLOCK_FRAMES * MIX_CHANNELS);
        free_.push_back(block.get());
        blocks_.push_back(std::move(block));
    }
    worker_ = std::thread([this] { run_worker(); });
}

MixEngine::~MixEngine()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

QString MixEngine::open_error(int row) const
{
    return open_errors_.at(static_cast<std::size_t>(row));
}

StemControls MixEngine::controls(int row) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return controls_.at(static_cast<std::size_t>(row));
}

std::vector<StemControls> MixEngine::all_controls() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
}

void MixEngine::set_controls(int row, const StemControls& controls)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    controls_.at(static_cast<std::size_t>(row)) = controls;
}

std::int64_t MixEngine::position() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return position_;
}

bool MixEngine::at_end() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return position_ >= length_;
}

std::int64_t MixEngine::ready_frames() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t frames = 0;
    for (const Block* b : ready_)
        frames += static_cast<std::int64_t>(b->frames);
    return frames - static_cast<std::int64_t>(read_offset_);
}

QString MixEngine::stream_error() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return stream_error_;
}

std::optional<FrameRange> MixEngine::loop() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return loop_;
}

std::int64_t MixEngine::block_limit(std::int64_t start) const
{
    return loop_ && start < loop_->end ? loop_->end : length_;
}

std::int64_t MixEngine::next_start(std::int64_t end) const
{
    return loop_ && end == loop_->end ? loop_->start : end;
}

// Drops everything decoded and has decoding start again at `frame`.
void MixEngine::restart_at(std::int64_t frame)
{
    free_.insert(free_.end(), ready_.begin(), ready_.end());
    ready_.clear();
    read_offset_ = 0;
    position_ = produce_at_ = frame;
    ++plan_;
}

void MixEngine::seek(std::int64_t frame)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        restart_at(std::clamp<std::int64_t>(frame, 0, length_));
        for (Voice& v : voices_)
            v.gain = 0.0f;
    }
    wake_.notify_all();
}

// Keeps the queued blocks that still follow each other under the current
// loop from the position on, drops the rest and has decoding go on after
// the last one kept.
void MixEngine::keep_consistent_queue()
{
    std::int64_t expected = position_;
    std::size_t keep = 0;
    for (; keep < ready_.size(); ++keep) {
        const Block* b = ready_[keep];
        const std::int64_t first = b->start + static_cast<std::int64_t>(keep == 0 ? read_offset_ : 0);
        const std::int64_t end = b->start + static_cast<std::int64_t>(b->frames);
        if (first != expected || end > block_limit(first))
            break;
        expected = next_start(end);
    }
    if (keep == 0) {
        restart_at(position_);
        return;
    }
    free_.insert(free_.end(), ready_.begin() + static_cast<std::ptrdiff_t>(keep), ready_.end());
    ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(keep), ready_.end());
    produce_at_ = expected;
    ++plan_;
}

void MixEngine::set_loop(std::optional<FrameRange> loop)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (loop) {
            loop->start = std::clamp<std::int64_t>(loop->start, 0, length_);
            loop->end = std::clamp<std::int64_t>(loop->end, 0, length_);
            if (loop->frames() == 0)
                loop.reset();
        }
        loop_ = loop;
        if (loop_ && !loop_->contains(position_)) {
            restart_at(loop_->start);
            for (Voice& v : voices_)
                v.gain = 0.0f;
        } else {
            keep_consistent_queue();
        }
    }
    wake_.notify_all();
}

float MixEngine::target_gain(const Voice& voice, const std::vector<float>& row_gains) const
{
    const auto row = static_cast<std::size_t>(voice.row);
    const bool wanted = !tracks_[voice.row].has_repaired() || controls_[row].repaired == voice.repaired;
    return wanted ? row_gains[row] : 0.0f;
}

void MixEngine::pull(float* out, std::size_t frames)
{
    std::fill(out, out + frames * MIX_CHANNELS, 0.0f);
    bool freed = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::vector<float> row_gains = effective_gains(controls_);
        std::size_t done = 0;
        while (done < frames && !ready_.empty()) {
            Block* b = ready_.front();
            const std::size_t n = std::min(b->frames - read_offset_, frames - done);
            for (std::size_t v = 0; v < voices_.size(); ++v) {
                Voice& voice = voices_[v];
                const float* in = b->data.data() + (v * BLOCK_FRAMES + read_offset_) * MIX_CHANNELS;
                add_ramped(out + done * MIX_CHANNELS, in, n, voice.gain, target_gain(voice, row_gains), RAMP_STEP);
            }
            read_offset_ += n;
            done += n;
            position_ = b->start + static_cast<std::int64_t>(read_offset_);
            if (read_offset_ == b->frames) {
                ready_.pop_front();
                free_.push_back(b);
                freed = true;
                read_offset_ = 0;
                position_ = ready_.empty() ? produce_at_ : ready_.front()->start;
            }
        }
    }
    if (freed)
        wake_.notify_all();
}

// Decodes `frames` frames of every voice from `start` into `block`;
// `decoded_at` is where the streams stand, and is moved on.
void MixEngine::decode(Block& block, std::int64_t start, std::size_t frames, std::int64_t& decoded_at)
{
    for (std::size_t v = 0; v < voices_.size(); ++v) {
        Voice& voice = voices_[v];
        float* out = block.data.data() + v * BLOCK_FRAMES * MIX_CHANNELS;
        try {
            if (voice.stream) {
                if (decoded_at != start)
                    voice.stream->seek(start);
                voice.stream->read(out, frames);
                continue;
            }
        } catch (const std::exception& e) {
            voice.stream.reset();
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stream_error_.isEmpty())
                stream_error_ = QString::fromUtf8(e.what());
        }
        std::fill(out, out + frames * MIX_CHANNELS, 0.0f);
    }
    block.start = start;
    block.frames = frames;
    decoded_at = start + static_cast<std::int64_t>(frames);
}

void MixEngine::run_worker()
{
    std::int64_t decoded_at = -1;  // where every stream's next read starts
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || (!free_.empty() && produce_at_ < block_limit(produce_at_)); });
        if (quit_)
            return;
        const std::int64_t start = produce_at_;
        const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(BLOCK_FRAMES, block_limit(start) - start));
        const std::uint64_t plan = plan_;
        Block* block = free_.back();
        free_.pop_back();

        lock.unlock();
        decode(*block, start, frames, decoded_at);
        lock.lock();

        if (plan == plan_) {
            ready_.push_back(block);
            produce_at_ = next_start(start + static_cast<std::int64_t>(frames));
        } else {
            free_.push_back(block);  // planned again meanwhile
        }
    }
}

}  // namespace stemdesk
