/*
 * Changes the sample rate of interleaved float audio piece by piece through libsoxr, or refuses at
 * construction when the build lacks it. The converter keeps its state between calls, so the pieces
 * of one stream must be given in order, and a null input then tells it that the stream has ended.
 * convert_all drives any such converter until it neither takes nor makes a frame, gathering the
 * result in a vector.
 */
#include "audio/hq_resampler.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#ifdef STEMDESK_HAVE_SOXR
#include <soxr.h>
#endif

namespace stemdesk {

// Rounds up so that a partial last frame still has room: 1001 frames from 44100 to 22050 Hz come
// to 500.5, thus 501.
std::size_t hq_output_frames(std::size_t n, int orig_sr, int target_sr)
{
    const double ratio = static_cast<double>(target_sr) / static_cast<double>(orig_sr);
    return static_cast<std::size_t>(std::ceil(static_cast<double>(n) * ratio));
}

#ifdef STEMDESK_HAVE_SOXR

namespace {

// A soxr error is itself a C string, null on success, so it goes straight into the message.
[[noreturn]] void soxr_failed(const char* what, soxr_error_t error)
{
    throw std::runtime_error(
        QStringLiteral("Resampling failed (%1): %2").arg(QLatin1String(what), QString::fromUtf8(error)).toStdString());
}

}  // namespace

// libsoxr 0.1.3 reads (never writes) up to a frame past the end of the
// output it is given: where that end is the end of mapped memory (a large
// buffer of its own pages), it crashes. It writes into a buffer of ours
// with room after it, and the frames it made are copied out.
constexpr std::size_t OUTPUT_SLACK_FRAMES = 4;

struct HqResampler::Impl {
    soxr_t soxr = nullptr;
    std::size_t channels = 0;
    std::vector<float> out;
};

HqResampler::HqResampler(int orig_sr, int target_sr, int channels) : d_(std::make_unique<Impl>())
{
    // Checked before the channel count is cast to unsigned, where a negative one would turn into a
    // huge number.
    if (orig_sr < 1 || target_sr < 1 || channels < 1)
        throw std::invalid_argument(QStringLiteral("Cannot resample %1 channels from %2 Hz to %3 Hz")
                                        .arg(channels)
                                        .arg(orig_sr)
                                        .arg(target_sr)
                                        .toStdString());
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    d_->channels = static_cast<std::size_t>(channels);
    d_->soxr = soxr_create(orig_sr, target_sr, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (error || !d_->soxr)
        soxr_failed("setting up", error ? error : "no converter");
}

HqResampler::~HqResampler()
{
    if (d_->soxr)
        soxr_delete(d_->soxr);
}

Conversion HqResampler::convert(const float* in, std::size_t in_frames, float* out, std::size_t out_capacity)
{
    Conversion done;
    // Only out_capacity is told to soxr below; the slack is never offered as room for output. The
    // buffer grows to the largest request and is then reused.
    const std::size_t room = (out_capacity + OUTPUT_SLACK_FRAMES) * d_->channels;
    if (d_->out.size() < room)
        d_->out.resize(room);
    const soxr_error_t error = soxr_process(d_->soxr, in, in ? in_frames : 0, in ? &done.taken : nullptr,
                                            d_->out.data(), out_capacity, &done.made);
    if (error)
        soxr_failed("converting", error);
    std::copy_n(d_->out.data(), std::min(done.made, out_capacity) * d_->channels, out);
    return done;
}

#else  // no libsoxr in this build

struct HqResampler::Impl {};

// Throwing here means no object ever exists in such a build, so the convert below is there only to
// satisfy the linker.
HqResampler::HqResampler(int, int, int)
{
    throw std::runtime_error("Resampling failed: this build has no high-quality resampler (libsoxr)");
}
HqResampler::~HqResampler() = default;
Conversion HqResampler::convert(const float*, std::size_t, float*, std::size_t)
{
    return {};
}

#endif

// Appends to out, keeping what it holds. Giving all of in does not end the stream: a further call
// with a null in is needed to draw out the frames the converter still holds. The input must not
// lie inside out, whose resizing may move it.
void convert_all(RateConverter& converter, const float* in, std::size_t frames, std::size_t channels,
    std::vector<float>& out)
{
    constexpr std::size_t PIECE_FRAMES = 4096;
    std::size_t taken = 0;
    for (;;) {
        const std::size_t had = out.size();
        out.resize(had + PIECE_FRAMES * channels);
        const Conversion step = converter.convert(
            in ? in + taken * channels : nullptr, in ? frames - taken : 0, out.data() + had, PIECE_FRAMES);
        out.resize(had + step.made * channels);
        taken += step.taken;
        // Both must be 0 to stop, since a step may take input without yet making output, or make
        // output from input taken earlier.
        if (step.taken == 0 && step.made == 0)
            return;
    }
}

}  // namespace stemdesk
