/*
 * Synthesises a drum track by mixing hits into one buffer along a grid of eighth notes, and writes
 * mono samples as a WAV file. The noise comes from one generator with a fixed seed, drawn in the
 * order of the hits, so a pattern gives the same samples each time; adding or moving a noisy hit
 * changes the noise after it.
 */
#include "support/drum_patterns.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

#include "audio/sound_file.h"

namespace stemdesk::test {

std::vector<float> drums(const Pattern& p, int rate)
{
    const auto n = static_cast<std::size_t>(p.seconds * rate);
    std::vector<float> out(n, 0.0f);
    std::uint32_t seed = 7;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The seed's top 24 bits over 2^23, less 1, run from -1 to just below 1.
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const auto add = [&](double at, double length, const std::function<double(double)>& hit) {
        const auto from = static_cast<std::size_t>(at * rate);
        for (std::size_t i = from; i < std::min(n, from + static_cast<std::size_t>(length * rate)); ++i)
            out[i] += static_cast<float>(hit(static_cast<double>(i - from) / rate));
    };
    const double eighth = 30.0 / p.bpm;
    // A pick-up starts at negative k; its time must not fall below 0, since add() turns it into an
    // unsigned index.
    for (int k = -2 * p.pickup_beats;; ++k) {
        const double t = p.first_bar_s + k * eighth;
        if (t >= p.seconds)
            break;
        // % keeps the sign: k = -2, a beat before the bar, gives -2, then 6, the step of beat 4.
        const int step = (k % 8 + 8) % 8;
        if (p.crash_every_bars > 0 && k >= 0 && k % (8 * p.crash_every_bars) == 0) {
            // Noise differenced twice (a rise of 12 dB an octave).
            double last = 0.0;
            double slope = 0.0;
            add(t, 2.0, [&](double x) {
                const double v = noise();
                const double d = v - last;
                last = v;
                const double dd = d - slope;
                slope = d;
                return 0.15 * std::exp(-x / 0.6) * dd;
            });
        }
        if (p.style.kick[step] != '.') {
            // The pitch falls from 150 towards 50 Hz, so the phase is summed sample by sample.
            double phase = 0.0;
            add(t, 0.3, [&phase, rate](double x) {
                phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-x / 0.03)) / rate;
                return 0.8 * std::exp(-x / 0.12) * std::sin(phase);
            });
        }
        if (p.style.snare[step] != '.') {
            add(t, 0.25, [&](double x) {
                return 0.5 * p.snare_level * std::exp(-x / 0.08) *
                       (noise() + 0.5 * std::sin(2.0 * std::numbers::pi * 200.0 * x));
            });
        }
        const char hat = p.style.hat[step];
        if (hat != '.') {
            const double level = hat == 'X' ? 0.22 : 0.13;
            const double decay = hat == 'o' ? 0.09 : 0.015;
            // After five decay times under 1% is left: 0.45 s for an open hat, 0.075 s otherwise.
            add(t, 5.0 * decay, [&](double x) { return level * std::exp(-x / decay) * noise(); });
        }
    }
    for (float& v : out)
        v += static_cast<float>(0.0005 * noise());
    return out;
}

QString write_mono(const QString& path, const std::vector<float>& samples, int rate)
{
    SoundFileWriter writer(path, 1, rate, SoundFileFormat::wav_pcm_16);
    writer.write(samples.data(), samples.size());
    writer.commit();
    return path;
}

}  // namespace stemdesk::test
