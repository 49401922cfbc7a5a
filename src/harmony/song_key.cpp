#include "harmony/song_key.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "core/task.h"

namespace stemdesk {

namespace {

// Krumhansl and Kessler's probe-tone ratings (1982) of the twelve classes
// above a major and a minor tonic. Chosen over Temperley's corpus counts
// because they were measured on what listeners hear, harmonics and all,
// and because their minor profile weighs the minor third (5.38) far above
// the major key's sixth: the relative major and minor, which share every
// note, are told apart by which triad the music leans on, which is all
// that audio chroma can tell.
constexpr PitchClasses MAJOR_PROFILE{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr PitchClasses MINOR_PROFILE{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// How the confidence is made (0 to 1, the product of three parts):
//  - the margin between the best key's correlation and the next best
//    one's, full at MARGIN_FULL: two keys that fit nearly as well (a
//    relative minor, a dominant) make any answer a guess;
//  - how well the best key fits at all: nothing at FIT_NONE, full at
//    FIT_FULL (generated songs fit at 0.8 to 0.95, white noise at 0.3);
//  - how far the classes stand out of their mean (their spread over their
//    mean), full at CONTRAST_FULL: noise holds every class about as much
//    (0.2, the band's octaves not being whole), songs 0.7 and more, and
//    whatever key fits a small unevenness best fits it by chance.
constexpr double MARGIN_FULL = 0.15;
constexpr double FIT_NONE = 0.3;
constexpr double FIT_FULL = 0.6;
constexpr double CONTRAST_FULL = 0.6;

const QStringList FULL_ROWS{QStringLiteral("Bass"),  QStringLiteral("Other"),  QStringLiteral("Melody"),
                            QStringLiteral("Piano"), QStringLiteral("Guitar"), QStringLiteral("No vocals")};
constexpr double VOCALS_WEIGHT = 0.5;

double correlation(const PitchClasses& x, const PitchClasses& profile, int tonic)
{
    const double mean_x = std::accumulate(x.begin(), x.end(), 0.0) / PITCH_CLASSES;
    const double mean_p = std::accumulate(profile.begin(), profile.end(), 0.0) / PITCH_CLASSES;
    double xy = 0.0;
    double xx = 0.0;
    double pp = 0.0;
    for (std::size_t c = 0; c < PITCH_CLASSES; ++c) {
        const double dx = x[c] - mean_x;
        const double dp = profile[(c + PITCH_CLASSES - static_cast<std::size_t>(tonic)) % PITCH_CLASSES] - mean_p;
        xy += dx * dp;
        xx += dx * dx;
        pp += dp * dp;
    }
    return xx > 0.0 && pp > 0.0 ? xy / std::sqrt(xx * pp) : 0.0;
}

int wrapped_class(int c)
{
    return ((c % 12) + 12) % 12;
}

}  // namespace

bool SongKey::is_clear() const
{
    return confidence >= KEY_CLEAR_CONFIDENCE;
}

std::array<double, 24> key_correlations(const PitchClasses& classes)
{
    std::array<double, 24> out{};
    for (int tonic = 0; tonic < 12; ++tonic) {
        out[static_cast<std::size_t>(tonic)] = correlation(classes, MAJOR_PROFILE, tonic);
        out[static_cast<std::size_t>(12 + tonic)] = correlation(classes, MINOR_PROFILE, tonic);
    }
    return out;
}

std::optional<SongKey> key_of_classes(const PitchClasses& classes)
{
    const double total = std::accumulate(classes.begin(), classes.end(), 0.0);
    if (!(total > 0.0))
        return std::nullopt;
    const std::array<double, 24> r = key_correlations(classes);
    std::array<std::size_t, 24> order{};
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return r[a] > r[b]; });
    const double mean = total / PITCH_CLASSES;
    double spread = 0.0;
    for (const double v : classes)
        spread += (v - mean) * (v - mean);
    const double contrast = std::sqrt(spread / PITCH_CLASSES) / mean;
    const double margin = r[order[0]] - r[order[1]];
    SongKey key;
    key.tonic = static_cast<int>(order[0] % 12);
    key.minor = order[0] >= 12;
    key.confidence = std::clamp(margin / MARGIN_FULL, 0.0, 1.0) *
                     std::clamp((r[order[0]] - FIT_NONE) / (FIT_FULL - FIT_NONE), 0.0, 1.0) *
                     std::clamp(contrast / CONTRAST_FULL, 0.0, 1.0);
    return key;
}

double key_weight_of_row(const QString& row_name)
{
    if (FULL_ROWS.contains(row_name))
        return 1.0;
    return row_name == QLatin1String("Vocals") ? VOCALS_WEIGHT : 0.0;
}

PitchParts pitch_parts_of_row(const QString& row_name)
{
    return row_name == QLatin1String("Bass") ? PitchParts::line : PitchParts::notes;
}

std::optional<SongKey> detect_song_key(const QList<MixerTrack>& tracks, std::stop_token stop)
{
    // Each counted row's file and weight; every thread reads its own copy.
    struct Row {
        QString path;
        double weight;
        PitchParts parts;
    };
    std::vector<Row> rows;
    for (const MixerTrack& t : tracks) {
        if (const double weight = key_weight_of_row(t.name); weight > 0.0)
            rows.push_back({t.original_path, weight, pitch_parts_of_row(t.name)});
    }
    if (rows.empty())
        return std::nullopt;
    std::vector<PitchCircle> circles(rows.size());
    parallel_for(rows.size(), [&](std::size_t i, std::size_t) {
        circles[i] = file_pitch_circle(rows[i].path, stop, rows[i].parts);
    });
    PitchCircle song;
    for (std::size_t i = 0; i < rows.size(); ++i)
        song.add(circles[i], rows[i].weight);
    return key_of_classes(song.classes());
}

std::optional<SongKey> detect_file_key(const QString& path, std::stop_token stop)
{
    return key_of_classes(file_pitch_circle(path, std::move(stop)).classes());
}

QString key_name(int tonic, bool minor)
{
    static const std::array<const char*, 12> MAJOR{"C", "D\u266d", "D", "E\u266d", "E", "F",
                                                   "F\u266f", "G", "A\u266d", "A", "B\u266d", "B"};
    static const std::array<const char*, 12> MINOR{"C", "C\u266f", "D", "E\u266d", "E", "F",
                                                   "F\u266f", "G", "G\u266f", "A", "B\u266d", "B"};
    const auto c = static_cast<std::size_t>(wrapped_class(tonic));
    return QString::fromUtf8(minor ? MINOR[c] : MAJOR[c]) +
           (minor ? QStringLiteral(" minor") : QStringLiteral(" major"));
}

QString key_name(const SongKey& key)
{
    return key_name(key.tonic, key.minor);
}

SongKey transposed(const SongKey& key, int semitones)
{
    SongKey out = key;
    out.tonic = wrapped_class(key.tonic + semitones);
    return out;
}

}  // namespace stemdesk
