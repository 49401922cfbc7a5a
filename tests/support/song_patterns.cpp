#include "support/song_patterns.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace stemdesk::test {

namespace {

// Bar b's root (Hz, A1 to G2) and chord (three notes, Hz, around A3).
constexpr std::array<double, 4> ROOTS{55.0, 73.42, 82.41, 98.0};
constexpr std::array<std::array<double, 3>, 4> CHORDS{{{220.0, 261.63, 329.63},
                                                       {174.61, 220.0, 261.63},
                                                       {261.63, 329.63, 392.0},
                                                       {196.0, 246.94, 293.66}}};

// The bar (0 for a pick-up, 1 for the first bar) that time `t` lies in.
int bar_at(const Pattern& p, double t)
{
    return static_cast<int>(std::floor((t - p.first_bar_s) / (4.0 * p.beat_seconds()))) + 1;
}

std::size_t index_of(int bar)
{
    return static_cast<std::size_t>(((bar - 1) % 4 + 4) % 4);
}

// Adds notes of `length` seconds every `every` seconds from the pattern's
// start on, each a decaying sum of `voices(t)`'s tones and their second
// and third harmonics at `level`.
void add_notes(std::vector<float>& out, int rate, const Pattern& p, double every, double length, double level,
               double decay_s, const std::function<std::vector<double>(double)>& voices)
{
    for (double at = p.start_s(); at < p.seconds; at += every) {
        const std::vector<double> hz = voices(at + 1e-6);
        const auto from = static_cast<std::size_t>(std::lround(at * rate));
        const auto to = std::min(out.size(), from + static_cast<std::size_t>(length * rate));
        for (std::size_t i = from; i < to; ++i) {
            const double x = static_cast<double>(i - from) / rate;
            // A 5 ms attack, so that a note's start is no click.
            const double envelope = std::min(1.0, x / 0.005) * std::exp(-x / decay_s);
            double v = 0.0;
            for (const double f : hz) {
                for (int h = 1; h <= 3; ++h)
                    v += std::sin(2.0 * std::numbers::pi * f * h * x) / h;
            }
            out[i] += static_cast<float>(level * envelope * v / static_cast<double>(hz.size()));
        }
    }
}

}  // namespace

QList<MixerTrack> write_song(const QString& folder, const SongPattern& song, int rate)
{
    const Pattern& p = song.drums;
    const QDir dir(folder);
    QList<MixerTrack> rows{
        {QStringLiteral("Drums"), write_mono(dir.filePath(QStringLiteral("drums.wav")), drums(p, rate), rate), QString()}};
    const auto samples = static_cast<std::size_t>(p.seconds * rate);
    if (song.bass != SongPattern::Bass::none) {
        std::vector<float> bass(samples, 0.0f);
        const bool changing = song.bass == SongPattern::Bass::changing;
        add_notes(bass, rate, p, p.beat_seconds() / 2.0, p.beat_seconds() / 2.0, 0.5, 0.2, [&](double t) {
            return std::vector<double>{changing ? ROOTS[index_of(bar_at(p, t))] : ROOTS[0]};
        });
        rows.append({QStringLiteral("Bass"), write_mono(dir.filePath(QStringLiteral("bass.wav")), bass, rate), QString()});
    }
    if (song.chords) {
        std::vector<float> other(samples, 0.0f);
        add_notes(other, rate, p, p.beat_seconds(), p.beat_seconds(), 0.4, 0.5, [&](double t) {
            const auto& chord = CHORDS[index_of(bar_at(p, t))];
            return std::vector<double>(chord.begin(), chord.end());
        });
        rows.append({QStringLiteral("Other"), write_mono(dir.filePath(QStringLiteral("other.wav")), other, rate), QString()});
    }
    return rows;
}

}  // namespace stemdesk::test
