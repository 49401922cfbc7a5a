#include "mixer/mix_engine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "audio/stem_stream.h"
#include "mixer/mix_buffers.h"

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

MixEngine::MixEngine(QList<MixerTrack> tracks) : MixEngine(MixerSong{std::move(tracks), {}, {}})
{
}

MixEngine::MixEngine(MixerSong song) : song_(std::move(song)), kinds_(song_.row_kinds())
{
    const QList<MixerTrack>& tracks = song_.tracks;
    open_errors_.resize(static_cast<std::size_t>(song_.row_count()));
    originals_opened_.resize(static_cast<std::size_t>(song_.row_count()), false);
    controls_.resize(static_cast<std::size_t>(song_.row_count()));
    const auto open = [this](Voice& voice, const QString& path, std::size_t row) {
        try {
            voice.stream = std::make_unique<StemStream>(path);
            length_ = std::max(length_, voice.stream->length());
        } catch (const std::exception& e) {
            QString& error = open_errors_[row];
            if (error.isEmpty())
                error = QString::fromUtf8(e.what());
        }
    };
    if (song_.has_song()) {
        Voice voice;
        voice.row = -1;
        open(voice, song_.song_path, static_cast<std::size_t>(song_.remainder_row()));
        song_plays_ = voice.stream != nullptr;
        voices_.push_back(std::move(voice));
    }
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        for (const bool repaired : {false, true}) {
            if (repaired && !tracks[i].has_repaired())
                continue;
            Voice voice;
            voice.row = static_cast<int>(i);
            voice.repaired = repaired;
            open(voice, tracks[i].path(repaired), static_cast<std::size_t>(i));
            if (!repaired)
                originals_opened_[static_cast<std::size_t>(i)] = voice.stream != nullptr;
            voices_.push_back(std::move(voice));
        }
    }
    // The default controls, settled.
    const FileGains settled = file_gains_now();
    for (Voice& voice : voices_)
        voice.gain = target_gain(voice, settled);
    for (std::size_t i = 0; i < QUEUE_BLOCKS; ++i) {
        auto block = std::make_unique<Block>();
        block->data.resize(std::max<std::size_t>(voices_.size(), 1) * BLOCK_FRAMES * MIX_CHANNELS);
        free_.push_back(block.get());
        blocks_.push_back(std::move(block));
    }
    worker_.emplace([this](std::stop_token) { run_worker(); });
}

MixEngine::~MixEngine()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.reset();
}

QString MixEngine::open_error(int row) const
{
    return open_errors_.at(static_cast<std::size_t>(row));
}

bool MixEngine::original_opened(int row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < originals_opened_.size() &&
           originals_opened_[static_cast<std::size_t>(row)];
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
    return bus_.position();
}

std::int64_t MixEngine::position_before(std::int64_t output_frames) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return count_in_ ? bus_.position() : bus_.position_before(output_frames);
}

bool MixEngine::at_end() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return bus_.position() >= length_;
}

void MixEngine::set_ratios(StretchRatios ratios)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    bus_.set_ratios(ratios);
}

void MixEngine::set_trainer(std::optional<SpeedTrainer> trainer)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    trainer_ = trainer ? std::optional<SpeedTrainer>(trainer->clamped()) : std::nullopt;
    trainer_passes_ = 0;
    if (trainer_)
        bus_.set_ratios({trainer_->start_tempo, bus_.ratios().semitones});
}

std::optional<SpeedTrainer> MixEngine::trainer() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return trainer_;
}

int MixEngine::trainer_passes() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return trainer_passes_;
}

StretchRatios MixEngine::ratios() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return bus_.ratios();
}

void MixEngine::set_beat_grid(std::optional<BeatGrid> grid)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    grid_ = grid;
    if (!grid_)
        count_in_.reset();
}

std::optional<BeatGrid> MixEngine::beat_grid() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return grid_;
}

void MixEngine::set_click(const ClickSettings& click)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    click_settings_ = click;
}

ClickSettings MixEngine::click() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return click_settings_;
}

bool MixEngine::start_count_in()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!grid_)
        return false;
    // One bar of song time that ends where playback starts, on a grid of
    // its own that starts the bar there: its first click is the downbeat's.
    const double start_s = frames_to_seconds(bus_.position());
    BeatGrid bar = *grid_;
    bar.downbeat_s = start_s - grid_->bar_seconds();
    count_in_ = CountIn{bar, bar.downbeat_s, start_s};
    return true;
}

bool MixEngine::counting_in() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return count_in_.has_value();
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
    queue_at_ = produce_at_ = frame;
    ++plan_;
    bus_.restart(frame);
    clicks_.reset();
    count_in_.reset();
    taken_to_ = -1;  // a jump is no pass round the loop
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
    std::int64_t expected = queue_at_;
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
        // Nothing queued that follows on: decoding starts again where the
        // bus takes its next frame; what it holds plays on.
        free_.insert(free_.end(), ready_.begin(), ready_.end());
        ready_.clear();
        read_offset_ = 0;
        produce_at_ = queue_at_;
        ++plan_;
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
        const std::int64_t heard = bus_.position();
        if (loop_ && (!loop_->contains(heard) || queue_at_ > loop_->end)) {
            // Outside the loop: to its start. Inside, but the bus has taken
            // frames past its end already: again from the position.
            restart_at(loop_->contains(heard) ? heard : loop_->start);
            for (Voice& v : voices_)
                v.gain = 0.0f;
        } else {
            keep_consistent_queue();
        }
    }
    wake_.notify_all();
}

// The gains of the files for the controls now; without a song that plays,
// the rows' sum. Under the lock (or before the worker starts).
FileGains MixEngine::file_gains_now() const
{
    if (song_plays_)
        return file_gains(controls_, kinds_, true);
    return file_gains(std::span(controls_).first(kinds_.size()), kinds_, false);
}

float MixEngine::target_gain(const Voice& voice, const FileGains& gains)
{
    if (voice.row < 0)
        return gains.song;
    const auto row = static_cast<std::size_t>(voice.row);
    return voice.repaired ? gains.repaired[row] : gains.original[row];
}

// The next piece of the mix from the decoded queue, at most `frames`
// frames and never past the end of a block (after which the song may jump
// to a loop's start). Under the lock.
MixBus::Piece MixEngine::take_mix(float* out, std::size_t frames, const FileGains& gains, bool& freed)
{
    if (ready_.empty()) {
        // Nothing decoded: the decoder is behind, or the song is over.
        return {0, queue_at_, produce_at_ >= block_limit(produce_at_)};
    }
    Block* b = ready_.front();
    const std::size_t n = std::min(b->frames - read_offset_, frames);
    std::fill(out, out + n * MIX_CHANNELS, 0.0f);
    for (std::size_t v = 0; v < voices_.size(); ++v) {
        Voice& voice = voices_[v];
        const float* in = b->data.data() + (v * BLOCK_FRAMES + read_offset_) * MIX_CHANNELS;
        add_ramped(out, in, n, voice.gain, target_gain(voice, gains), RAMP_STEP);
    }
    const MixBus::Piece piece{n, b->start + static_cast<std::int64_t>(read_offset_), false};
    // A pass round the loop: the song goes on at the loop's start from its end.
    if (trainer_ && loop_ && piece.song_start == loop_->start && taken_to_ == loop_->end) {
        ++trainer_passes_;
        bus_.set_ratios({trainer_->tempo_after(trainer_passes_), bus_.ratios().semitones});
    }
    taken_to_ = piece.song_start + static_cast<std::int64_t>(n);
    read_offset_ += n;
    queue_at_ = b->start + static_cast<std::int64_t>(read_offset_);
    if (read_offset_ == b->frames) {
        ready_.pop_front();
        free_.push_back(b);
        freed = true;
        read_offset_ = 0;
        queue_at_ = ready_.empty() ? produce_at_ : ready_.front()->start;
    }
    return piece;
}

void MixEngine::pull(float* out, std::size_t frames)
{
    std::fill(out, out + frames * MIX_CHANNELS, 0.0f);
    bool freed = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t done = 0;
        if (count_in_) {
            // The count-in's bar, at the tempo playback will go at.
            const double step = bus_.ratios().tempo / MIX_RATE;
            const double left = std::max(0.0, count_in_->end_s - count_in_->at_s);
            const auto n = std::min(frames, static_cast<std::size_t>(std::ceil(left / step)));
            clicks_.add(out, n, count_in_->at_s, step, count_in_->bar, click_settings_.count_in_db);
            count_in_->at_s += static_cast<double>(n) * step;
            done = n;
            if (count_in_->at_s >= count_in_->end_s - step / 2)
                count_in_.reset();
        }
        const FileGains gains = file_gains_now();
        const bool click = click_settings_.click && grid_;
        done += bus_.produce(
            out + done * MIX_CHANNELS, frames - done,
            [&](float* mix, std::size_t n) { return take_mix(mix, n, gains, freed); },
            [&, at = out + done * MIX_CHANNELS](std::size_t offset, std::size_t n, double song_from, double song_step) {
                if (click)
                    clicks_.add(at + offset * MIX_CHANNELS, n, song_from / MIX_RATE,
                                song_step / MIX_RATE, *grid_, click_settings_.click_db);
                else
                    clicks_.ring_on(at + offset * MIX_CHANNELS, n);
            });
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
            // Without its song the mix goes on as the rows' sum, not as
            // their changes alone.
            if (voice.row < 0)
                song_plays_ = false;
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
