/*
 * Makes stem files and works out, with whole signals in memory, the samples that a mix of them can
 * be held against. write_stem() creates an input, whole_at_mix_rate() decodes it to stereo at the
 * mix rate, frames_of() cuts out a stretch, add_levelled() sums stretches with their gains, and
 * compare_samples() finds the first difference. After decoding, the buffers are interleaved
 * stereo, two floats for each frame.
 */
#include "support/mix_stems.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/mix_format.h"
#include "audio/hq_resampler.h"

namespace stemdesk::test {

QString mixer_missing_reason()
{
#if !defined(STEMDESK_HAVE_SNDFILE)
    return QStringLiteral("this build has no sound-file support (libsndfile)");
#elif !defined(STEMDESK_HAVE_SOXR)
    return QStringLiteral("this build has no high-quality resampler (libsoxr)");
#else
    return QString();
#endif
}

QString write_stem(const QString& folder, const StemFile& stem)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(stem.name);
    // Rounded to the nearest frame, so a product just below a whole number does not lose one.
    const auto frames = static_cast<std::size_t>(std::llround(stem.seconds * stem.rate));
    std::vector<float> data(frames * static_cast<std::size_t>(stem.channels));
    // Stems whose pitches differ in whole Hz get different noise, while the same stem gets the
    // same noise on each run.
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(stem.freq_hz);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / stem.rate;
        // Moves between 0.2 and 1.0, so the level differs from place to place and a stretch taken
        // from the wrong time shows up.
        const double swell = 0.6 + 0.4 * std::sin(two_pi * 0.7 * t);
        for (int c = 0; c < stem.channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
            // Each further channel is 1% of the base pitch higher, 440 Hz then 444.4 Hz, so
            // swapped channels do not pass for equal.
            const double hz = stem.freq_hz * (1.0 + 0.01 * c);
            const double v = swell * (0.2 * std::sin(two_pi * hz * t) + 0.05 * std::sin(two_pi * 5.0 * hz * t)) + noise;
            data[f * static_cast<std::size_t>(stem.channels) + static_cast<std::size_t>(c)] = static_cast<float>(v);
        }
    }
    SoundFileWriter writer(path, stem.channels, stem.rate, stem.format);
    writer.write(data.data(), frames);
    writer.commit();
    return path;
}

std::vector<float> whole_at_mix_rate(const QString& path)
{
    SoundFileReader reader(path);
    const auto channels = static_cast<std::size_t>(reader.channels());
    std::vector<double> block(4096 * channels);
    std::vector<float> samples;
    while (const std::size_t got = reader.read(block.data(), 4096))
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * channels));
    const std::size_t frames = samples.size() / channels;

    std::vector<float> converted;
    std::size_t out_frames = frames;
    // At the mix rate the samples skip the resampler and keep their exact values.
    if (reader.sample_rate() == MIX_RATE) {
        converted = std::move(samples);
    } else {
        HqResampler resampler(reader.sample_rate(), MIX_RATE, static_cast<int>(channels));
        convert_all(resampler, samples.data(), frames, channels, converted);
        // A call without input, after all the samples are in, is how soxr is told that the input
        // has ended.
        convert_all(resampler, nullptr, 0, channels, converted);
        out_frames = hq_output_frames(frames, reader.sample_rate(), MIX_RATE);
        // Sets the length to the computed one, cutting any surplus or filling up with silence.
        converted.resize(out_frames * channels, 0.0f);
    }
    std::vector<float> stereo(out_frames * 2);
    for (std::size_t f = 0; f < out_frames; ++f) {
        stereo[2 * f] = converted[f * channels];
        // Mono goes to both sides; of more than two channels only the first two are kept.
        stereo[2 * f + 1] = converted[f * channels + (channels > 1 ? 1 : 0)];
    }
    return stereo;
}

std::vector<float> frames_of(const std::vector<float>& stereo, std::int64_t start, std::int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames) * 2, 0.0f);
    const auto have = static_cast<std::int64_t>(stereo.size() / 2);
    // Frames past the end stay silent: from 100 frames, start 90 and length 20 give 10 copied
    // frames and 10 of zeros. The start must not be negative, as it becomes an unsigned index.
    for (std::int64_t f = 0; f < frames && start + f < have; ++f) {
        out[static_cast<std::size_t>(2 * f)] = stereo[static_cast<std::size_t>(2 * (start + f))];
        out[static_cast<std::size_t>(2 * f + 1)] = stereo[static_cast<std::size_t>(2 * (start + f) + 1)];
    }
    return out;
}

void add_levelled(std::vector<float>& out, const std::vector<float>& in, float gain)
{
    // Adds over the shorter length and never resizes the sum.
    const std::size_t n = std::min(out.size(), in.size());
    for (std::size_t i = 0; i < n; ++i)
        out[i] += gain * in[i];
}

QString compare_samples(std::span<const float> actual, std::span<const float> expected, float tol)
{
    if (actual.size() != expected.size())
        return QStringLiteral("%1 samples, expected %2").arg(actual.size()).arg(expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Negated so that a NaN counts as a difference. Index 7 is reported as frame 3, channel 1.
        if (!(std::fabs(actual[i] - expected[i]) <= tol))
            return QStringLiteral("frame %1 channel %2: %3, expected %4 (tolerance %5)")
                .arg(i / 2)
                .arg(i % 2)
                .arg(static_cast<double>(actual[i]), 0, 'g', 9)
                .arg(static_cast<double>(expected[i]), 0, 'g', 9)
                .arg(static_cast<double>(tol));
    }
    return QString();
}

}  // namespace stemdesk::test
