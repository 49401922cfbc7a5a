/*
 * Converts interleaved 32-bit audio from one sample rate to another through libsoxr, block by
 * block. The constructor sets up one converter, process() feeds it input in order, and finish()
 * comes last to drain what the converter still holds. Both append to the caller's vector through
 * Impl::run(). In a build without libsoxr the class still exists, but constructing it throws.
 */
#include "repair/hq_resampler.h"

#include <QString>

#include <cmath>
#include <stdexcept>

#ifdef STEMDESK_HAVE_SOXR
#include <soxr.h>
#endif

namespace stemdesk {

// Rounds up, so a fraction of a frame counts as a whole one: 3 frames from 44100 to 48000 Hz come
// to 3.27 and give 4. orig_sr must not be 0.
std::size_t hq_output_frames(std::size_t n, int orig_sr, int target_sr)
{
    const double ratio = static_cast<double>(target_sr) / static_cast<double>(orig_sr);
    return static_cast<std::size_t>(std::ceil(static_cast<double>(n) * ratio));
}

#ifdef STEMDESK_HAVE_SOXR

namespace {

// Output block per call to libsoxr, in frames.
constexpr std::size_t OUT_BLOCK_FRAMES = 1 << 15;

[[noreturn]] void soxr_failed(const char* what, soxr_error_t error)
{
    throw std::runtime_error(
        QStringLiteral("Resampling failed (%1): %2").arg(QLatin1String(what), QString::fromUtf8(error)).toStdString());
}

}  // namespace

struct HqResampler::Impl {
    soxr_t soxr = nullptr;
    std::size_t channels = 0;
    std::vector<float> block;

    // Feeds `frames` frames at `in` (nullptr: end of input) until libsoxr
    // has taken them all and has no more output ready.
    void run(const float* in, std::size_t frames, std::vector<float>& out)
    {
        for (;;) {
            std::size_t used = 0;
            std::size_t made = 0;
            const soxr_error_t error =
                soxr_process(soxr, in, frames, in ? &used : nullptr, block.data(), OUT_BLOCK_FRAMES, &made);
            if (error)
                soxr_failed("converting", error);
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(made * channels));
            // libsoxr may take only part of the input in one call, so the next turn offers the
            // rest. Both counts are in frames, hence the factor for interleaved samples.
            if (in) {
                in += used * channels;
                frames -= used;
            }
            // A full block may mean that more output is waiting, so only a short one can end the
            // loop. While there is input, all of it must also have been taken; at the end of input
            // the calls go on until one makes nothing.
            if (made < OUT_BLOCK_FRAMES && (in == nullptr ? made == 0 : frames == 0))
                return;
        }
    }
};

HqResampler::HqResampler(int orig_sr, int target_sr, int channels) : d_(std::make_unique<Impl>())
{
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
    d_->soxr = soxr_create(orig_sr, target_sr, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (error || !d_->soxr)
        soxr_failed("setting up", error ? error : "no converter");
    d_->channels = static_cast<std::size_t>(channels);
    d_->block.resize(OUT_BLOCK_FRAMES * d_->channels);
}

HqResampler::~HqResampler()
{
    if (d_->soxr)
        soxr_delete(d_->soxr);
}

void HqResampler::process(const float* in, std::size_t frames, std::vector<float>& out)
{
    // An empty block must not reach run(): with a null pointer it would tell libsoxr that the
    // input has ended.
    if (frames > 0)
        d_->run(in, frames, out);
}

void HqResampler::finish(std::vector<float>& out)
{
    d_->run(nullptr, 0, out);
}

#else  // no libsoxr in this build

struct HqResampler::Impl {};

HqResampler::HqResampler(int, int, int)
{
    throw std::runtime_error("Resampling failed: this build has no high-quality resampler (libsoxr)");
}
HqResampler::~HqResampler() = default;
void HqResampler::process(const float*, std::size_t, std::vector<float>&) {}
void HqResampler::finish(std::vector<float>&) {}

#endif

}  // namespace stemdesk
