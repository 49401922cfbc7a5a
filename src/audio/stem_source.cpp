#include "audio/stem_source.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>

#include "audio/resample.h"

namespace stemdesk {

namespace {

// Frames per libsndfile call: large enough to amortise the calls, small
// enough that the conversion buffers stay in cache.
constexpr std::size_t IO_BLOCK_FRAMES = 1 << 14;
// Most frames passed over at once while counting (keeps products below 2^64).
constexpr std::size_t MAX_SKIP_FRAMES = std::size_t(1) << 36;

[[noreturn]] void refuse(const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("Cannot read sound file '%1': %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
}

}  // namespace

StemSource::StemSource(const QString& path, int sr, Layout layout, std::stop_token stop)
    : path_(path),
      file_(path),
      sr_(sr),
      file_sr_(file_.sample_rate()),
      file_channels_(file_.channels()),
      channels_(layout == Layout::mono ? 1 : file_channels_),
      limit_(std::numeric_limits<std::size_t>::max()),
      counted_limit_(std::numeric_limits<std::size_t>::max()),
      stop_(std::move(stop))
{
    if (file_channels_ < 1 || file_channels_ > MAX_STEM_CHANNELS)
        refuse(path, QStringLiteral("it has %1 channels; the repair reads 1 to %2")
                         .arg(file_channels_)
                         .arg(MAX_STEM_CHANNELS));
    if (file_sr_ < MIN_STEM_RATE || file_sr_ > MAX_STEM_RATE)
        refuse(path, QStringLiteral("its sample rate is %1 Hz; the repair reads %2 Hz to %3 Hz")
                         .arg(file_sr_)
                         .arg(MIN_STEM_RATE)
                         .arg(MAX_STEM_RATE));
    if (file_sr_ != sr_) {
        try {
            converter_ = make_rate_converter(file_sr_, sr_, channels_);
        } catch (const std::exception& e) {
            conversion_failed(e);
        }
    }
    small_integers_ = file_.has_small_integer_samples();
    if (!small_integers_)
        io_.resize(IO_BLOCK_FRAMES * static_cast<std::size_t>(file_channels_));
    if (!small_integers_ || channels_ != file_channels_)
        io_float_.resize(IO_BLOCK_FRAMES * static_cast<std::size_t>(file_channels_));
    block_.resize(IO_BLOCK_FRAMES * static_cast<std::size_t>(channels_));
}

StemSource::~StemSource() = default;

void StemSource::conversion_failed(const std::exception& e) const
{
    throw std::runtime_error(QStringLiteral("Cannot convert sound file '%1' from %2 Hz to %3 Hz: %4")
                                 .arg(QDir::toNativeSeparators(path_))
                                 .arg(file_sr_)
                                 .arg(sr_)
                                 .arg(QString::fromUtf8(e.what()))
                                 .toStdString());
}

void StemSource::set_limit(std::size_t frames)
{
    limit_ = frames;
    // The file's frames that lie before the limit in time: ⌈frames × file
    // rate ÷ working rate⌉ (below 2^60 for any file that fits a disk).
    const auto file_sr = static_cast<std::size_t>(file_sr_);
    const auto sr = static_cast<std::size_t>(sr_);
    counted_limit_ = converter_ ? (frames * file_sr + sr - 1) / sr : frames;
}

bool StemSource::refill()
{
    if (stop_.stop_requested())
        throw RepairStopped();
    if (file_ended_)
        return false;
    if (small_integers_) {
        // Read as 32-bit floats, exact for these samples, all finite and
        // within ±1: straight into the block when the channels stay.
        const bool as_stored = channels_ == file_channels_;
        float* into = as_stored ? block_.data() : io_float_.data();
        const std::size_t got = file_.read(into, IO_BLOCK_FRAMES);
        if (got == 0) {
            file_ended_ = true;
            return false;
        }
        if (!as_stored)
            average_channels(io_float_.data(), got);
        return start_block(got);
    }
    const std::size_t got = file_.read(io_.data(), IO_BLOCK_FRAMES);
    if (got == 0) {
        file_ended_ = true;
        return false;
    }
    const auto in_width = static_cast<std::size_t>(file_channels_);
    const std::size_t samples = got * in_width;
    // NaN, ±Inf and wild values become silence, counted while before the
    // limit.
    const std::size_t counted = counted_limit_ > file_frames_ ? std::min(got, counted_limit_ - file_frames_) : 0;
    silence_wild_samples(io_.data(), samples, in_width, counted, faults_);
    if (channels_ == file_channels_) {
        for (std::size_t i = 0; i < samples; ++i)
            block_[i] = static_cast<float>(io_[i]);
    } else {
        std::vector<float>& converted = io_float_;
        for (std::size_t i = 0; i < samples; ++i)
            converted[i] = static_cast<float>(io_[i]);
        average_channels(converted.data(), got);
    }
    return start_block(got);
}

void StemSource::average_channels(const float* frames, std::size_t count)
{
    // The mean of the channels, added in 32-bit channel by channel, as
    // mono() adds.
    const auto width = static_cast<std::size_t>(file_channels_);
    const auto divisor = static_cast<float>(file_channels_);
    if (width == 2) {  // the usual drums, written out for the vectoriser
        for (std::size_t i = 0; i < count; ++i) {
            float sum = 0.0f;
            sum += frames[2 * i];
            sum += frames[2 * i + 1];
            block_[i] = sum / divisor;
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < width; ++c)
            sum += frames[i * width + c];
        block_[i] = sum / divisor;
    }
}

bool StemSource::start_block(std::size_t got)
{
    file_frames_ += got;
    block_frames_ = got;
    block_used_ = 0;
    return true;
}

std::size_t StemSource::read(float* out, std::size_t frames)
{
    frames = std::min(frames, limit_ - std::min(limit_, produced_));
    const auto width = static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    while (done < frames) {
        if (block_used_ == block_frames_ && !file_ended_ && !refill())
            continue;  // the file just ended
        if (!converter_) {
            if (block_used_ == block_frames_)
                break;
            const std::size_t n = std::min(frames - done, block_frames_ - block_used_);
            std::copy_n(block_.data() + block_used_ * width, n * width, out + done * width);
            block_used_ += n;
            done += n;
            continue;
        }
        try {
            if (!file_ended_) {
                const Conversion step = converter_->convert(block_.data() + block_used_ * width,
                                                            block_frames_ - block_used_, out + done * width,
                                                            frames - done);
                if (step.taken == 0 && step.made == 0)
                    throw std::runtime_error("the converter took no input and made no output");
                block_used_ += step.taken;
                done += step.made;
                continue;
            }
            // The file has ended: the rest of the conversion, cut or
            // zero-extended to the length the rule gives.
            const std::size_t total = resampled_frames(file_frames_, file_sr_, sr_);
            if (produced_ + done >= total)
                break;
            const std::size_t want = std::min(frames - done, total - produced_ - done);
            const Conversion step = converter_->convert(nullptr, 0, out + done * width, want);
            if (step.made == 0) {
                std::fill_n(out + done * width, want * width, 0.0f);
                done += want;
            } else {
                done += step.made;
            }
        } catch (const std::exception& e) {
            conversion_failed(e);
        }
    }
    if (converter_) {
        // The converter cannot overflow on sane samples; should
        // it still make something not finite, that sample becomes silence.
        const std::span<float> made(out, done * width);
        unsigned wild = 0;
        for (const float v : made)
            wild |= static_cast<unsigned>(!(std::fabs(v) <= std::numeric_limits<float>::max()));
        if (wild != 0) {
            for (float& v : made) {
                if (!std::isfinite(v))
                    v = 0.0f;
            }
        }
    }
    produced_ += done;
    return done;
}

std::size_t StemSource::length_up_to(std::size_t bound)
{
    auto working = [&](std::size_t n) { return converter_ ? resampled_frames(n, file_sr_, sr_) : n; };
    const auto file_sr = static_cast<std::size_t>(file_sr_);
    const auto sr = static_cast<std::size_t>(sr_);
    while (!file_ended_ && working(file_frames_) < bound) {
        if (stop_.stop_requested())
            throw RepairStopped();
        // The file's frames up to `bound` in time, or a block where the
        // rule's rounding needs one more.
        const std::size_t target = converter_ ? (std::min(bound, MAX_SKIP_FRAMES) * file_sr + sr - 1) / sr : bound;
        const std::size_t want = std::max<std::size_t>(1, std::min(target > file_frames_ ? target - file_frames_ : 1,
                                                                    MAX_SKIP_FRAMES));
        const std::size_t got = file_.skip(want);
        file_frames_ += got;
        file_ended_ = got < want;
    }
    return std::min(bound, working(file_frames_));
}

}  // namespace stemdesk
