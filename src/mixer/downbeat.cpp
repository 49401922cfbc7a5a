#include "mixer/downbeat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>

namespace stemdesk {

namespace {

constexpr int BEATS = 4;
using PerBeat = std::array<double, BEATS>;

// How much each kind of evidence counts. A contrast (see contrast()) runs
// from -1 to 3; the bass's changes count a little more than the rest, as
// the steadiest marker of bar lines in most styles.
constexpr double KICK_WEIGHT = 1.0;
constexpr double SNARE_WEIGHT = 1.0;
constexpr double CRASH_WEIGHT = 1.0;
constexpr double BASS_WEIGHT = 1.5;
constexpr double HARMONY_WEIGHT = 1.0;
// The margin between the best and the second-best beat over which the
// confidence reaches 1 - 1/e (about 0.63). A kick on 1 alone against 2, 3
// and 4 makes a margin of 4; a kick on 1 and 3 with snare on 2 and 4 and
// nothing else, 0.
constexpr double MARGIN_SCALE = 1.0;
// Ties (within this much of the score) go to the earlier beat, so that a
// song where nothing tells has bar 1 where its music starts.
constexpr double TIE = 0.05;
// A sound starts where its level first reaches this part of its loud
// level (its 90th percentile), and sounds while above a tenth of that.
constexpr double START_LEVEL = 0.1;
constexpr double SOUNDING_LEVEL = 0.01;
// A crash rings on past a hi-hat or a snare: it lifts the quiet between
// the hits (the 20th percentile of the cymbals' level) over the beat after
// it, past the first RING_FROM_S, against the beat before.
constexpr double RING_FROM_S = 0.1;
constexpr double QUIET_PERCENTILE = 0.2;
// The part of the song's mean cymbal level, and of a full change of pitch
// classes, below which a difference between beats counts for little.
constexpr double CRASH_FLOOR = 0.05;
constexpr double CHANGE_FLOOR = 0.05;

double percentile(std::vector<float> v, double q)
{
    if (v.empty())
        return 0.0;
    const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

// The hops of a track of `hop` seconds within [from, to).
std::pair<std::size_t, std::size_t> hops_within(std::size_t size, double hop, double from, double to)
{
    const auto lo = static_cast<std::size_t>(std::clamp(std::ceil(from / hop), 0.0, static_cast<double>(size)));
    const auto hi = static_cast<std::size_t>(std::clamp(std::ceil(to / hop), 0.0, static_cast<double>(size)));
    return {lo, std::max(lo, hi)};
}

double peak_within(const std::vector<float>& v, double hop, double from, double to)
{
    const auto [lo, hi] = hops_within(v.size(), hop, from, to);
    return lo < hi ? *std::max_element(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi))
                   : 0.0;
}

double quiet_within(const std::vector<float>& v, double hop, double from, double to)
{
    const auto [lo, hi] = hops_within(v.size(), hop, from, to);
    return percentile({v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi)},
                      QUIET_PERCENTILE);
}

double mean_within(const std::vector<float>& v, double hop, double from, double to)
{
    const auto [lo, hi] = hops_within(v.size(), hop, from, to);
    return lo < hi ? std::accumulate(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi), 0.0) /
                         static_cast<double>(hi - lo)
                   : 0.0;
}

// The mean of `value(k)` over the beats k ≡ r (mod 4), for each r; beats
// where it has none (a silent beat of a stem) are left out.
PerBeat per_beat(long long beats, const std::function<std::optional<double>(long long)>& value)
{
    PerBeat sum{};
    std::array<int, BEATS> count{};
    for (long long k = 0; k < beats; ++k) {
        if (const std::optional<double> v = value(k)) {
            sum[static_cast<std::size_t>(k % BEATS)] += *v;
            ++count[static_cast<std::size_t>(k % BEATS)];
        }
    }
    for (std::size_t r = 0; r < BEATS; ++r)
        sum[r] = count[r] > 0 ? sum[r] / count[r] : 0.0;
    return sum;
}

// How far each beat's mean stands above the mean of all four, in parts of
// that mean (with `floor` added, so that four near-silent beats tell
// nothing): 3 for a beat that alone holds the feature, -1 for one without
// it where others have it, 0 where all are alike.
PerBeat contrast(const PerBeat& m, double floor)
{
    const double mean = (m[0] + m[1] + m[2] + m[3]) / BEATS;
    PerBeat c{};
    const double scale = mean + floor;
    if (!(scale > 0.0))
        return c;
    for (std::size_t r = 0; r < BEATS; ++r)
        c[r] = (m[r] - mean) / scale;
    return c;
}

// What one stem, or several summed, holds on each beat: its pitch classes
// over the middle of the beat (where the windows that straddle a beat's
// edges are left out) and whether it sounds there.
struct BeatChroma {
    std::array<double, ChromaTrack::CLASSES> classes{};
    bool sounding = false;
};

std::vector<BeatChroma> chroma_per_beat(const std::vector<ChromaTrack>& tracks, double first_s, double period_s,
                                        long long beats)
{
    std::vector<BeatChroma> out(static_cast<std::size_t>(std::max(0LL, beats)));
    for (const ChromaTrack& track : tracks) {
        if (track.chroma.empty() || !(track.hop_seconds > 0.0))
            continue;
        const double sounding = SOUNDING_LEVEL * percentile(track.level, 0.9);
        const double margin = std::min(track.window_seconds / 4.0, period_s / 2.0);
        for (long long k = 0; k < beats; ++k) {
            const double t = first_s + static_cast<double>(k) * period_s;
            auto [lo, hi] = hops_within(track.chroma.size(), track.hop_seconds, t + margin, t + period_s - margin);
            if (lo >= hi) {
                lo = std::min(track.chroma.size() - 1,
                              static_cast<std::size_t>(std::max(0.0, std::round((t + period_s / 2.0) / track.hop_seconds))));
                hi = lo + 1;
            }
            BeatChroma& beat = out[static_cast<std::size_t>(k)];
            double level = 0.0;
            for (std::size_t i = lo; i < hi; ++i) {
                for (std::size_t c = 0; c < ChromaTrack::CLASSES; ++c)
                    beat.classes[c] += track.chroma[i][c];
                level += track.level[i];
            }
            if (level / static_cast<double>(hi - lo) > sounding && sounding > 0.0)
                beat.sounding = true;
        }
    }
    return out;
}

// How much the pitch classes change from beat k - 1 to beat k (0 alike,
// 1 nothing in common), where both sound.
PerBeat changes(const std::vector<BeatChroma>& beats)
{
    return per_beat(static_cast<long long>(beats.size()), [&](long long k) -> std::optional<double> {
        if (k == 0)
            return std::nullopt;
        const BeatChroma& a = beats[static_cast<std::size_t>(k - 1)];
        const BeatChroma& b = beats[static_cast<std::size_t>(k)];
        if (!a.sounding || !b.sounding)
            return std::nullopt;
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t c = 0; c < ChromaTrack::CLASSES; ++c) {
            ab += a.classes[c] * b.classes[c];
            aa += a.classes[c] * a.classes[c];
            bb += b.classes[c] * b.classes[c];
        }
        return aa > 0.0 && bb > 0.0 ? 1.0 - ab / std::sqrt(aa * bb) : 0.0;
    });
}

// Where the first of `tracks` starts to sound; `fallback` when none does
// earlier.
double pitched_start(const std::vector<ChromaTrack>& tracks, double fallback)
{
    double start = fallback;
    for (const ChromaTrack& track : tracks) {
        const double loud = percentile(track.level, 0.9);
        if (!(loud > 0.0))
            continue;
        for (std::size_t i = 0; i < track.level.size(); ++i) {
            if (track.level[i] >= START_LEVEL * loud) {
                start = std::min(start, track.centre_of(i) - track.hop_seconds / 2.0);
                break;
            }
        }
    }
    return start;
}

}  // namespace

Downbeat find_downbeat(const OnsetTrack& rhythm, double period_s, double phase_s, double rhythm_start_s,
                       const PitchedStems& pitched)
{
    const double hop = rhythm.hop_seconds;
    const double start = pitched_start(pitched.harmony, pitched_start(pitched.bass, rhythm_start_s));
    // The first beat at or after the start; a quarter of a beat early
    // still counts, as the onsets and levels place a start only to a hop.
    const double first = phase_s + std::ceil((start - phase_s - period_s / 4.0) / period_s) * period_s;
    const double end = hop > 0.0 ? static_cast<double>(rhythm.strength.size()) * hop : 0.0;
    const auto beats = static_cast<long long>(std::max(0.0, std::ceil((end - first) / period_s)));
    const auto beat_at = [&](long long k) { return first + static_cast<double>(k) * period_s; };
    const double reach = 2.0 * hop;

    PerBeat score{};
    const auto add = [&score](const PerBeat& c, double weight) {
        for (std::size_t r = 0; r < BEATS; ++r)
            score[r] += weight * c[r];
    };
    if (hop > 0.0 && beats > 0) {
        const PerBeat kick = per_beat(beats, [&](long long k) {
            return std::optional(peak_within(rhythm.kick_strength, hop, beat_at(k) - reach, beat_at(k) + reach));
        });
        add(contrast(kick, 0.0), KICK_WEIGHT);
        // The snare on 2 and 4 speaks against its beats.
        const PerBeat snare = per_beat(beats, [&](long long k) {
            return std::optional(peak_within(rhythm.snare_strength, hop, beat_at(k) - reach, beat_at(k) + reach));
        });
        add(contrast(snare, 0.0), -SNARE_WEIGHT);
        const PerBeat crash = per_beat(beats, [&](long long k) {
            const double t = beat_at(k);
            const double ring = RING_FROM_S * std::min(1.0, period_s / 0.5);
            return std::optional(std::max(0.0, quiet_within(rhythm.high_level, hop, t + ring, t + period_s - ring) -
                                                   quiet_within(rhythm.high_level, hop, t - period_s + ring, t - ring)));
        });
        add(contrast(crash, CRASH_FLOOR * mean_within(rhythm.high_level, hop, first, end)), CRASH_WEIGHT);
    }
    add(contrast(changes(chroma_per_beat(pitched.bass, first, period_s, beats)), CHANGE_FLOOR), BASS_WEIGHT);
    add(contrast(changes(chroma_per_beat(pitched.harmony, first, period_s, beats)), CHANGE_FLOOR), HARMONY_WEIGHT);

    std::size_t best = 0;
    for (std::size_t r = 1; r < BEATS; ++r) {
        if (score[r] > score[best] + TIE)
            best = r;
    }
    double second = -std::numeric_limits<double>::infinity();
    for (std::size_t r = 0; r < BEATS; ++r) {
        if (r != best)
            second = std::max(second, score[r]);
    }
    const double margin = std::max(0.0, score[best] - second);
    return {beat_at(static_cast<long long>(best)), 1.0 - std::exp(-margin / MARGIN_SCALE)};
}

}  // namespace stemdesk
