#include "audio/stem_stream.h"

#include <QDir>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "audio/mix_format.h"
#include "audio/hq_resampler.h"

namespace stemdesk {

namespace {

// Frames read from the file per step.
constexpr std::size_t FILE_BLOCK_FRAMES = 4096;
// Output frames converted before a seek's target, so that the resampler's
// filter has its real history there instead of silence. Its HQ filter
// spans far fewer frames.
constexpr std::int64_t SEEK_PREROLL_FRAMES = 8192;

}  // namespace

StemStream::StemStream(const QString& path) : reader_(path)
{
    // A rate no sound has would make the conversion to MIX_RATE run away
    // (a stem that claims 1 Hz: hours of output, gigabytes).
    const int rate = reader_.sample_rate();
    if (rate < MIN_AUDIO_RATE || rate > MAX_AUDIO_RATE)
        throw std::runtime_error(QStringLiteral("'%1' claims %2 Hz: stemdesk plays sound files at %3 to %4 Hz")
                                     .arg(QDir::toNativeSeparators(path))
                                     .arg(rate)
                                     .arg(MIN_AUDIO_RATE)
                                     .arg(MAX_AUDIO_RATE)
                                     .toStdString());
    used_channels_ = std::min(reader_.channels(), 2);
    const auto frames = reader_.count_frames();
    length_ = reader_.sample_rate() == MIX_RATE
                  ? static_cast<std::int64_t>(frames)
                  : static_cast<std::int64_t>(hq_output_frames(frames, reader_.sample_rate(), MIX_RATE));
    file_block_.resize(FILE_BLOCK_FRAMES * static_cast<std::size_t>(reader_.channels()));
    seek(0);
}

StemStream::~StemStream() = default;

void StemStream::seek(std::int64_t frame)
{
    position_ = std::max<std::int64_t>(frame, 0);
    ready_.clear();
    ready_pos_ = 0;
    skip_ = 0;
    input_done_ = false;
    const int rate = reader_.sample_rate();
    if (rate == MIX_RATE) {
        resampler_.reset();
        reader_.seek(static_cast<std::size_t>(std::min(position_, length_)));
        return;
    }
    // Start the conversion at an output frame that lies exactly on an input
    // frame (every `up` output frames), some way before the target.
    const std::int64_t g = std::gcd(rate, MIX_RATE);
    const std::int64_t up = MIX_RATE / g;
    const std::int64_t down = rate / g;
    const std::int64_t target = std::min(position_, length_);
    const std::int64_t start = std::max<std::int64_t>(0, (target - SEEK_PREROLL_FRAMES) / up) * up;
    reader_.seek(static_cast<std::size_t>(start / up * down));
    resampler_ = std::make_unique<HqResampler>(rate, MIX_RATE, used_channels_);
    skip_ = static_cast<std::size_t>(target - start);
}

void StemStream::append_source(const double* in, std::size_t frames)
{
    const auto channels = static_cast<std::size_t>(reader_.channels());
    const auto used = static_cast<std::size_t>(used_channels_);
    source_.resize(frames * used);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < used; ++c)
            source_[f * used + c] = static_cast<float>(in[f * channels + c]);
    }
    if (resampler_)
        convert_all(*resampler_, source_.data(), frames, used, ready_);
    else
        ready_.insert(ready_.end(), source_.begin(), source_.end());
}

// Converts file blocks into ready_ (which holds no unread frames) until
// some frames are left after the seek's skip; false when the file has
// nothing more.
bool StemStream::refill()
{
    const auto used = static_cast<std::size_t>(used_channels_);
    for (;;) {
        ready_.clear();
        ready_pos_ = 0;
        if (input_done_)
            return false;
        const std::size_t got = reader_.read(file_block_.data(), FILE_BLOCK_FRAMES);
        if (got > 0) {
            // NaN, ±Inf and wild values become silence, counted.
            const auto channels = static_cast<std::size_t>(reader_.channels());
            silence_wild_samples(file_block_.data(), got * channels, channels, got, faults_);
            append_source(file_block_.data(), got);
        } else {
            input_done_ = true;
            if (resampler_)
                convert_all(*resampler_, nullptr, 0, used, ready_);
        }
        const std::size_t have = ready_.size() / used;
        const std::size_t drop = std::min(skip_, have);
        skip_ -= drop;
        if (have > drop) {
            ready_pos_ = drop;
            return true;
        }
    }
}

void StemStream::read(float* out, std::size_t frames)
{
    const auto used = static_cast<std::size_t>(used_channels_);
    std::size_t done = 0;
    while (done < frames) {
        const std::int64_t left_in_file = length_ - position_;
        std::size_t available = ready_.size() / used - ready_pos_;
        if (left_in_file <= 0 || (available == 0 && !refill()))
            break;
        available = ready_.size() / used - ready_pos_;
        const std::size_t n =
            std::min({available, frames - done, static_cast<std::size_t>(left_in_file)});
        const float* src = ready_.data() + ready_pos_ * used;
        float* dst = out + done * MIX_CHANNELS;
        if (used == 2) {
            std::copy(src, src + n * 2, dst);
        } else {
            for (std::size_t f = 0; f < n; ++f)
                dst[2 * f] = dst[2 * f + 1] = src[f];
        }
        ready_pos_ += n;
        done += n;
        position_ += static_cast<std::int64_t>(n);
    }
    std::fill(out + done * MIX_CHANNELS, out + frames * MIX_CHANNELS, 0.0f);
    position_ += static_cast<std::int64_t>(frames - done);
}

}  // namespace stemdesk
