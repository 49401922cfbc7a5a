#include "mixer/beat_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace stemdesk {

namespace {

constexpr double MIN_BPM = 40.0;
constexpr double MAX_BPM = 250.0;
// The first fit spans this much of the song from where its sound starts;
// each further one twice as much, until it spans the whole.
constexpr double FIRST_SPAN_S = 8.0;
// Off-beats (see between_ratio) at least this strong against the beats
// show a beat heard at half its speed. On generated patterns the right
// tempo gives 0.2 to 0.6 and half of it 0.9 to 1.4.
constexpr double OFF_BEAT_RATIO = 0.75;
// A beat is taken to be heard at double speed, and halved, only to a tempo
// of SLOW_BPM or more, unless the slower beat's off-beats are as weak as
// CLEAR_HALF_RATIO: a backbeat snare softer than the kick (its off-beats
// at 0.63 of a 96 BPM song's kicks heard at 48) is the beat, not a fill.
constexpr double SLOW_BPM = 70.0;
constexpr double CLEAR_HALF_RATIO = 0.3;
// How far the beats' onsets must stand above the average hop, and above
// the grid moved off the beat by a sixteenth of a beat or more. Generated
// drum patterns give at least 9 and 2.9; noise and a swelling tone 3.4
// and 1.9.
constexpr double STEADY_RATIO = 6.0;
constexpr double CONTRAST_RATIO = 2.4;
constexpr int CONTRAST_PHASES = 16;

// An onset strength function with the lookups the fit needs.
class Onsets {
public:
    Onsets(const std::vector<float>& values, double hop) : v_(values), hop_(hop) {}

    double hop() const { return hop_; }
    double seconds() const { return static_cast<double>(v_.size()) * hop_; }

    // The strongest value within `reach` seconds of `t`: its time (between
    // hops by a parabola through the peak and its neighbours) and value.
    std::pair<double, double> peak_near(double t, double reach) const
    {
        const auto n = static_cast<long long>(v_.size());
        const long long lo = std::max(0LL, static_cast<long long>(std::floor((t - reach) / hop_)));
        const long long hi = std::min(n - 1, static_cast<long long>(std::ceil((t + reach) / hop_)));
        if (lo > hi)
            return {t, 0.0};
        long long best = lo;
        for (long long i = lo; i <= hi; ++i) {
            if (v_[static_cast<std::size_t>(i)] > v_[static_cast<std::size_t>(best)])
                best = i;
        }
        double offset = 0.0;
        if (best > 0 && best < n - 1) {
            const double a = v_[static_cast<std::size_t>(best - 1)];
            const double b = v_[static_cast<std::size_t>(best)];
            const double c = v_[static_cast<std::size_t>(best + 1)];
            const double curve = a - 2.0 * b + c;
            if (curve < 0.0)
                offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
        }
        return {(static_cast<double>(best) + offset) * hop_, v_[static_cast<std::size_t>(best)]};
    }

    // The mean of the peaks near beats phase + k·period, for the k whose
    // beats lie in [from, to).
    double comb(double period, double phase, double from, double to, double reach) const
    {
        double sum = 0.0;
        int count = 0;
        for (double t = phase + std::ceil((from - phase) / period) * period; t < to; t += period) {
            sum += peak_near(t, reach).second;
            ++count;
        }
        return count > 0 ? sum / count : 0.0;
    }

private:
    const std::vector<float>& v_;
    double hop_;
};

// Onset strength normalised so that a typical onset is 1: by the mean of
// the values above the median (most hops hold no onset).
std::vector<float> normalised(const std::vector<float>& v)
{
    if (v.empty())
        return v;
    std::vector<float> sorted = v;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const float median = sorted[sorted.size() / 2];
    double sum = 0.0;
    std::size_t count = 0;
    for (const float x : v) {
        if (x > median) {
            sum += x;
            ++count;
        }
    }
    if (count == 0 || sum <= 0.0)
        return std::vector<float>(v.size(), 0.0f);
    const auto scale = static_cast<float>(static_cast<double>(count) / sum);
    std::vector<float> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), [scale](float x) { return x * scale; });
    return out;
}

struct Line {
    double period;
    double phase;  // the time of beat 0
};

// Fits beats phase + k·period to the onsets of [from, to): each predicted
// beat takes the strongest onset near it, and a line through them,
// weighted by their strength, gives the new period and phase. Onsets that
// lie far off the line (a fill, a missing beat) are left out of a second
// fit.
Line fit_line(const Onsets& o, Line line, double from, double to)
{
    for (int round = 0; round < 3; ++round) {
        const double reach = line.period / (round == 0 ? 5.0 : 8.0);
        double sw = 0, sk = 0, st = 0, skk = 0, skt = 0;
        const auto first = static_cast<long long>(std::ceil((from - line.phase) / line.period));
        for (long long k = first; line.phase + static_cast<double>(k) * line.period < to; ++k) {
            const double predicted = line.phase + static_cast<double>(k) * line.period;
            const auto [t, w] = o.peak_near(predicted, reach);
            if (w <= 0.0)
                continue;
            const auto kd = static_cast<double>(k);
            sw += w;
            sk += w * kd;
            st += w * t;
            skk += w * kd * kd;
            skt += w * kd * t;
        }
        const double det = sw * skk - sk * sk;
        if (sw <= 0.0 || det <= 1e-9 * sw * sw)
            return line;
        const double period = (sw * skt - sk * st) / det;
        const double phase = (st - period * sk) / sw;
        // A fit that moves the tempo by more than a search step has lost
        // the beat: keep what it started from.
        if (!(period > 0.0) || std::fabs(period / line.period - 1.0) > 0.05)
            return line;
        line = {period, phase};
    }
    return line;
}

// The period and phase whose comb over [from, to) is strongest, for
// periods within 5 % of `period`.
Line search_near(const Onsets& o, double period, double from, double to)
{
    Line best{period, from};
    double best_score = -1.0;
    const double reach = 1.5 * o.hop();
    for (double f = 0.95; f <= 1.05; f += 0.002) {
        const double p = period * f;
        for (double phase = from; phase < from + p; phase += o.hop() / 2) {
            const double score = o.comb(p, phase, from, to, reach);
            if (score > best_score) {
                best_score = score;
                best = {p, phase};
            }
        }
    }
    return best;
}

// From a first guess to a line fitted to the whole song, in spans that
// double from FIRST_SPAN_S on, so that a small error in the guess cannot
// carry the beats off the onsets before the fit has corrected it.
Line fit_song(const Onsets& o, double period, double start)
{
    const double end = o.seconds();
    Line line = search_near(o, period, start, std::min(end, start + FIRST_SPAN_S));
    for (double span = FIRST_SPAN_S;; span *= 2.0) {
        line = fit_line(o, line, start, std::min(end, start + span));
        if (start + span >= end)
            return line;
    }
}

// The mean strength near the beats k ≡ residue (mod modulus) of `line`
// over [from, to).
double strength_at(const Onsets& o, const Line& line, int modulus, int residue, double offset, double from,
                   double to)
{
    return o.comb(line.period * modulus, line.phase + (residue + offset) * line.period, from, to, 2.0 * o.hop());
}

// How strong the onsets between the beats of `line` are against those on
// them: the median of the four off-beat eighths of an average bar over
// the median of its four beats. Medians, so that one loud off-beat hit (a
// syncopated kick) counts for little, while a backbeat that falls between
// the beats (the tempo heard at half speed) counts fully.
double between_ratio(const Onsets& o, const Line& line, double from, double to)
{
    std::array<double, 8> slots{};
    for (int s = 0; s < 8; ++s)
        slots[static_cast<std::size_t>(s)] = strength_at(o, line, 4, s / 2, 0.5 * (s % 2), from, to);
    std::array<double, 4> on{slots[0], slots[2], slots[4], slots[6]};
    std::array<double, 4> off{slots[1], slots[3], slots[5], slots[7]};
    std::sort(on.begin(), on.end());
    std::sort(off.begin(), off.end());
    const double on_median = (on[1] + on[2]) / 2.0;
    return on_median > 0.0 ? (off[1] + off[2]) / 2.0 / on_median : 0.0;
}

// The time where the sound starts: the first hop a tenth as strong as the
// strongest onsets.
double sound_start(const std::vector<float>& strength, double hop)
{
    const float top = strength.empty() ? 0.0f : *std::max_element(strength.begin(), strength.end());
    for (std::size_t i = 0; i < strength.size(); ++i) {
        if (strength[i] >= 0.1f * top)
            return static_cast<double>(i) * hop;
    }
    return 0.0;
}

// A coarse tempo where aubio found none: the autocorrelation's strongest
// lag between 60 and 180 BPM.
double autocorrelation_period(const std::vector<float>& v, double hop)
{
    const auto min_lag = static_cast<std::size_t>(std::ceil(60.0 / 180.0 / hop));
    const auto max_lag = static_cast<std::size_t>(std::floor(60.0 / 60.0 / hop));
    double best = 0.0;
    std::size_t best_lag = 0;
    for (std::size_t lag = min_lag; lag <= max_lag && lag < v.size(); ++lag) {
        double sum = 0.0;
        for (std::size_t i = lag; i < v.size(); ++i)
            sum += static_cast<double>(v[i]) * v[i - lag];
        sum /= static_cast<double>(v.size() - lag);
        if (sum > best) {
            best = sum;
            best_lag = lag;
        }
    }
    return static_cast<double>(best_lag) * hop;
}

}  // namespace

bool BeatGrid::is_downbeat(long long beat)
{
    return ((beat % BEATS_PER_BAR) + BEATS_PER_BAR) % BEATS_PER_BAR == 0;
}

double BeatGrid::nearest_beat(double t) const
{
    return time_of_beat(std::round(beats_at(t)));
}

double BeatGrid::nearest_bar(double t) const
{
    return time_of_beat(BEATS_PER_BAR * std::round(beats_at(t) / BEATS_PER_BAR));
}

QString BeatGrid::bar_text(double t) const
{
    // A hair of tolerance, so that a time set on a beat reads as that beat.
    const auto beat = static_cast<long long>(std::floor(beats_at(t) + 1e-6));
    const long long bar = beat >= 0 ? beat / BEATS_PER_BAR : -((-beat + BEATS_PER_BAR - 1) / BEATS_PER_BAR);
    const long long in_bar = beat - bar * BEATS_PER_BAR;
    return QStringLiteral("bar %1.%2").arg(bar + 1).arg(in_bar + 1);
}

BeatGrid BeatGrid::with_downbeat_near(double t) const
{
    return {bpm, nearest_beat(t), 1.0};
}

namespace {

// Two periods within GUESSES_AGREE of each other, or of each other's
// double or half.
constexpr double GUESSES_AGREE = 1.15;

bool same_tempo_roughly(double a, double b)
{
    double ratio = a / b;
    while (ratio >= std::sqrt(2.0))
        ratio /= 2.0;
    while (ratio < 1.0 / std::sqrt(2.0))
        ratio *= 2.0;
    return ratio <= GUESSES_AGREE && ratio >= 1.0 / GUESSES_AGREE;
}

// The beat line fitted from a first guess of its period, heard at double or
// half speed where the off-beats say so, when it is a steady beat; no
// value otherwise.
std::optional<Line> steady_line(const Onsets& o, const std::vector<float>& both, double guess, double start, double end)
{
    if (!(guess > 0.0))
        return std::nullopt;
    while (guess > 60.0 / MIN_BPM)
        guess /= 2.0;
    while (guess < 60.0 / MAX_BPM)
        guess *= 2.0;
    Line line = fit_song(o, guess, start);

    // Double or half: a beat whose off-beats are about as strong as itself
    // is heard at half speed; one whose slower version has weak off-beats
    // is heard at double speed. Twice at most (a guess off by four).
    for (int round = 0; round < 2; ++round) {
        if (between_ratio(o, line, start, end) >= OFF_BEAT_RATIO) {
            if (line.period / 2.0 < 60.0 / MAX_BPM)
                break;
            line = fit_song(o, line.period / 2.0, start);
        } else if (const double slower = between_ratio(o, {line.period * 2.0, line.phase}, start, end);
                   line.period * 2.0 <= 60.0 / MIN_BPM && slower < OFF_BEAT_RATIO &&
                   (60.0 / (line.period * 2.0) >= SLOW_BPM || slower < CLEAR_HALF_RATIO)) {
            // The slower beat falls on the stronger half of the faster ones.
            const double even = strength_at(o, line, 2, 0, 0.0, start, end);
            const double odd = strength_at(o, line, 2, 1, 0.0, start, end);
            const double phase = even >= odd ? line.phase : line.phase + line.period;
            line = fit_song(o, line.period * 2.0, start);
            line.phase = phase + std::round((line.phase - phase) / line.period) * line.period;
        } else {
            break;
        }
    }
    // A steady beat stands out: its beats hold onsets well above the
    // average hop, and well above the same grid moved off the beat.
    const double mean = std::accumulate(both.begin(), both.end(), 0.0) / static_cast<double>(both.size());
    const double on_beat = strength_at(o, line, 1, 0, 0.0, start, end);
    double off_beat = 0.0;
    for (int k = 1; k < CONTRAST_PHASES; ++k)
        off_beat += strength_at(o, line, 1, 0, static_cast<double>(k) / CONTRAST_PHASES, start, end);
    off_beat /= CONTRAST_PHASES - 1;
    if (!(mean > 0.0) || !(on_beat >= STEADY_RATIO * mean) || !(on_beat >= CONTRAST_RATIO * off_beat))
        return std::nullopt;
    if (!(line.period > 0.0) || 60.0 / line.period < MIN_BPM || 60.0 / line.period > MAX_BPM)
        return std::nullopt;
    return line;
}

}  // namespace

std::optional<BeatGrid> fit_beat_grid(const OnsetTrack& track, const PitchedStems& pitched)
{
    const double hop = track.hop_seconds;
    if (!(hop > 0.0) || track.strength.size() < 4)
        return std::nullopt;
    const std::vector<float> strength = normalised(track.strength);
    const std::vector<float> low = normalised(track.low_strength);
    // The beat is found in both together: the kick counts as much as the
    // snare and the hi-hat, which outweigh it in the spectral flux.
    std::vector<float> both = strength;
    for (std::size_t i = 0; i < both.size() && i < low.size(); ++i)
        both[i] += low[i];
    const Onsets o(both, hop);
    const double start = sound_start(both, hop);
    const double end = o.seconds();
    if (end - start < 4.0 * 60.0 / MIN_BPM / 2.0)
        return std::nullopt;

    // aubio's tempo first. Where the line fitted from it is no steady beat
    // (aubio 9 % off on a short song whose crash rings on every beat, the
    // fit then wandering to double the tempo), the onsets' own period,
    // when the two roughly agree: where they do not (a held tone's
    // onsets, 133.7 against 87.9 BPM), neither hears a beat.
    const double own_period = autocorrelation_period(both, hop);
    std::optional<Line> line;
    if (track.aubio_bpm > 0.0) {
        line = steady_line(o, both, 60.0 / track.aubio_bpm, start, end);
        if (!line && own_period > 0.0 && same_tempo_roughly(60.0 / track.aubio_bpm, own_period))
            line = steady_line(o, both, own_period, start, end);
    } else {
        line = steady_line(o, both, own_period, start, end);
    }
    if (!line)
        return std::nullopt;

    const Downbeat downbeat = find_downbeat(track, line->period, line->phase, start, pitched);
    return BeatGrid{60.0 / line->period, downbeat.time_s, downbeat.confidence};
}

std::optional<BeatGrid> detect_beat_grid(const QString& path, std::stop_token stop)
{
    return fit_beat_grid(track_onsets(path, std::move(stop)));
}

QString bpm_text(double bpm)
{
    return QStringLiteral("%1 BPM").arg(bpm, 0, 'f', 1);
}

}  // namespace stemdesk
