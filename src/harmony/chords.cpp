#include "harmony/chords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#include "audio/sound_file.h"
#include "core/task.h"
#include "harmony/song_key.h"

namespace stemdesk {

namespace {

struct Template {
    ChordQuality quality;
    std::vector<int> tones;  // semitones above the root
    const char* suffix;
};

const std::array<Template, 5> TEMPLATES{{
    {ChordQuality::major, {0, 4, 7}, ""},
    {ChordQuality::minor, {0, 3, 7}, "m"},
    {ChordQuality::dominant7, {0, 4, 7, 10}, "7"},
    {ChordQuality::minor7, {0, 3, 7, 10}, "m7"},
    {ChordQuality::diminished, {0, 3, 6}, "dim"},
}};

// The chords' states, then "N".
constexpr std::size_t CHORD_STATES = TEMPLATES.size() * PITCH_CLASSES;
constexpr std::size_t STATES = CHORD_STATES + 1;
using Scores = std::array<double, STATES>;

// The beat's classes are matched with each chord's by their cosine, both
// compressed (a square root) so that the loudest note of a beat (a held
// melody note, the bass) does not outweigh the rest of the chord. A
// chord's classes are those its tones sound with their first harmonics,
// each HARMONIC_DECAY of the one below: the third harmonic is a fifth
// above (E's is B), so that a C major triad's own overtones hold a little
// of the B of Cmaj7, and a template of the bare tones would hear the
// seventh in every triad. Sevenths are then told from their triads by a
// class that stands out above what the triad's overtones give it.
constexpr double COMPRESSION = 0.5;
constexpr int HARMONICS = 4;
constexpr double HARMONIC_DECAY = 0.6;
// The bass row's share of its classes at a root adds up to this much:
// enough to tell Am7 (A C E G) from C (C E G) when the bass plays A, too
// little to overrule a chord whose notes all sound against one bass note
// off its root (an inversion).
constexpr double BASS_WEIGHT = 0.25;
// How well a chord must fit for one to be named: the cosine's way from
// noise's (all classes of one weight) to the template's own, 0 to 1. White
// noise fits every chord at about 0.1; a chord with a melody of passing
// notes fits its own at 0.5 and more. "N" scores above the best chord by
// NO_CHORD_GAIN for each unit the best fit falls short (below it beyond).
// Which chord is named is the cosines' own choice: the fit's scale, which
// stretches each template's by its own noise level, would favour triads.
constexpr double NO_CHORD_FIT = 0.3;
constexpr double NO_CHORD_GAIN = 2.0;
// A beat far quieter than the song's loud beats (its 90th percentile)
// is N: the tail of a note, a separator's bleed.
constexpr double QUIET_SHARE = 0.02;
constexpr double LOUD_PERCENTILE = 0.9;
// What a change of chord costs on the Viterbi path, in the scores' units.
// A wrong beat between two right ones must beat its neighbours' chord by
// twice this (two changes) to stand, which a passing melody note's pull
// (0.1 to 0.2) does not; a real change a bar long wins its first beat back
// within a beat or two. Why a path with a price rather than a median of a
// few beats: a median (of each state's scores, or a mode of the beats'
// labels) moves every change by up to half its width where the evidence is
// uneven and wipes out chords shorter than it; the path keeps a change on
// the beat where the music moves, and a chord of one clear beat stands.
constexpr double CHANGE_COST = 0.15;

// A beat's peaks count for a class in full within 20 cents of its note
// and not at all 35 cents or more away (in between, less the farther).
// A string's 7th harmonic lies 31 cents below its root's minor seventh:
// counted in full (as the key counts every peak, to half a semitone), a
// piano's or a bass's made every major triad a dominant seventh, and every
// minor triad a minor seventh. Played notes lie within a few cents of the
// song's tuning, as do the 3rd and 5th harmonics (+2 and -14 cents) that
// the templates expect.
constexpr double IN_TUNE_SEMITONES = 0.20;
constexpr double OUT_OF_TUNE_SEMITONES = 0.35;

int wrapped_class(int c)
{
    return ((c % 12) + 12) % 12;
}

// Each template's classes, compressed and of unit length, on root C, and
// the cosine that classes all of one weight (noise) have with it.
struct Profiles {
    std::array<PitchClasses, TEMPLATES.size()> classes{};
    std::array<double, TEMPLATES.size()> flat{};
};

Profiles make_profiles()
{
    // A harmonic's place above its note, in semitones folded to a class.
    static constexpr std::array<int, 5> HARMONIC_CLASS{0, 0, 7, 0, 4};
    Profiles out{};
    for (std::size_t q = 0; q < TEMPLATES.size(); ++q) {
        PitchClasses& p = out.classes[q];
        for (const int tone : TEMPLATES[q].tones) {
            double level = 1.0;
            for (int h = 1; h <= HARMONICS; ++h, level *= HARMONIC_DECAY)
                p[static_cast<std::size_t>(wrapped_class(tone + HARMONIC_CLASS[static_cast<std::size_t>(h)]))] += level;
        }
        double length = 0.0;
        for (double& v : p) {
            v = std::pow(v, COMPRESSION);
            length += v * v;
        }
        for (double& v : p)
            v /= std::sqrt(length);
        out.flat[q] = std::accumulate(p.begin(), p.end(), 0.0) / std::sqrt(static_cast<double>(PITCH_CLASSES));
    }
    return out;
}

Scores beat_scores(const PitchClasses& classes, const PitchClasses& bass)
{
    static const Profiles PROFILES = make_profiles();
    Scores scores{};
    PitchClasses x{};
    double length = 0.0;
    for (std::size_t c = 0; c < PITCH_CLASSES; ++c) {
        x[c] = std::pow(std::max(0.0, classes[c]), COMPRESSION);
        length += x[c] * x[c];
    }
    scores[CHORD_STATES] = 1.0;
    if (!(length > 0.0) || !std::isfinite(length))
        return scores;
    length = std::sqrt(length);
    const double bass_total = std::accumulate(bass.begin(), bass.end(), 0.0);
    double best_fit = 0.0;
    double best_score = 0.0;
    for (std::size_t q = 0; q < TEMPLATES.size(); ++q) {
        for (int root = 0; root < 12; ++root) {
            double dot = 0.0;
            for (std::size_t c = 0; c < PITCH_CLASSES; ++c)
                dot += x[static_cast<std::size_t>(wrapped_class(root + static_cast<int>(c)))] * PROFILES.classes[q][c];
            const double cosine = dot / length;
            best_fit = std::max(best_fit, (cosine - PROFILES.flat[q]) / (1.0 - PROFILES.flat[q]));
            double score = cosine;
            if (bass_total > 0.0)
                score += BASS_WEIGHT * bass[static_cast<std::size_t>(root)] / bass_total;
            scores[q * PITCH_CLASSES + static_cast<std::size_t>(root)] = score;
            best_score = std::max(best_score, score);
        }
    }
    scores[CHORD_STATES] = best_score + NO_CHORD_GAIN * (NO_CHORD_FIT - best_fit);
    return scores;
}

BeatChord chord_of_state(std::size_t state, double score)
{
    if (state >= CHORD_STATES)
        return BeatChord{0, ChordQuality::none, score};
    return BeatChord{static_cast<int>(state % PITCH_CLASSES), TEMPLATES[state / PITCH_CLASSES].quality, score};
}

const Template* template_of(ChordQuality quality)
{
    const auto t = std::find_if(TEMPLATES.begin(), TEMPLATES.end(), [&](const Template& x) { return x.quality == quality; });
    return t == TEMPLATES.end() ? nullptr : &*t;
}

double classes_total(const PitchClasses& classes)
{
    return std::accumulate(classes.begin(), classes.end(), 0.0);
}

// The beats' totals at LOUD_PERCENTILE; 0 when all are silent.
double loud_level(const std::vector<PitchClasses>& classes)
{
    std::vector<double> totals;
    totals.reserve(classes.size());
    for (const PitchClasses& c : classes) {
        if (const double t = classes_total(c); t > 0.0)
            totals.push_back(t);
    }
    if (totals.empty())
        return 0.0;
    const auto at = static_cast<std::size_t>(LOUD_PERCENTILE * static_cast<double>(totals.size() - 1));
    std::nth_element(totals.begin(), totals.begin() + static_cast<std::ptrdiff_t>(at), totals.end());
    return totals[at];
}

// The song's first beat: the one sounding at 0 s, or one starting in the
// first quarter of a beat (a grid found a few milliseconds late), which
// then takes that sliver too rather than a span of its own.
long long first_beat_of(const BeatGrid& grid)
{
    return static_cast<long long>(std::floor(grid.beats_at(0.0) + 0.25));
}

struct Row {
    QString path;
    double weight = 0.0;
    bool bass = false;
};

// Each row's beats read at once, summed at their weights and folded at
// the song's tuning (that of all the rows' beats together).
std::vector<ChordSpan> chords_of_rows(const std::vector<Row>& rows, const BeatGrid& grid, std::stop_token stop)
{
    if (rows.empty() || !(grid.bpm > 0.0))
        return {};
    const long long first_beat = first_beat_of(grid);
    const double origin = grid.time_of_beat(static_cast<double>(first_beat));
    const double span = grid.beat_seconds();
    std::vector<std::vector<PitchCircle>> read(rows.size());
    parallel_for(rows.size(), [&](std::size_t i, std::size_t) { read[i] = file_pitch_spans(rows[i].path, origin, span, stop); });
    std::size_t beats = 0;
    double song_s = 0.0;
    PitchCircle whole;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        beats = std::max(beats, read[i].size());
        if (!read[i].empty()) {
            const double end = origin + static_cast<double>(read[i].size() - 1) * span + read[i].back().seconds;
            song_s = std::max(song_s, end);
        }
        for (const PitchCircle& c : read[i])
            whole.add(c, rows[i].weight);
    }
    const double tuning = whole.tuning_semitones();
    std::vector<PitchClasses> classes(beats, PitchClasses{});
    std::vector<PitchClasses> bass;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].bass && bass.empty())
            bass.assign(beats, PitchClasses{});
        for (std::size_t b = 0; b < read[i].size(); ++b) {
            const PitchClasses c = read[i][b].centred_classes_at(tuning, IN_TUNE_SEMITONES, OUT_OF_TUNE_SEMITONES);
            for (std::size_t k = 0; k < PITCH_CLASSES; ++k) {
                classes[b][k] += rows[i].weight * c[k];
                if (rows[i].bass)
                    bass[b][k] += c[k];
            }
        }
        read[i] = {};  // what is folded is not needed again
    }
    return chord_spans(classes, bass, grid, first_beat, song_s);
}

}  // namespace

BeatChord chord_of_classes(const PitchClasses& classes, const PitchClasses& bass)
{
    const Scores scores = beat_scores(classes, bass);
    const auto best = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    return chord_of_state(best, scores[best]);
}

std::vector<ChordSpan> chord_spans(const std::vector<PitchClasses>& classes, const std::vector<PitchClasses>& bass,
                                   const BeatGrid& grid, long long first_beat, double song_s)
{
    if (classes.empty())
        return {};
    const double loud = loud_level(classes);
    // The Viterbi path: `path` keeps each beat's best predecessor of each
    // state (a byte each: STATES < 256).
    static_assert(STATES < 256);
    std::vector<std::array<std::uint8_t, STATES>> path(classes.size());
    Scores best{};
    for (std::size_t b = 0; b < classes.size(); ++b) {
        Scores emission{};
        if (loud > 0.0 && classes_total(classes[b]) >= QUIET_SHARE * loud) {
            emission = beat_scores(classes[b], b < bass.size() ? bass[b] : PitchClasses{});
        } else {
            emission[CHORD_STATES] = 1.0;
        }
        if (b == 0) {
            best = emission;
            path[b].fill(0);
            continue;
        }
        const auto leader = static_cast<std::size_t>(std::max_element(best.begin(), best.end()) - best.begin());
        Scores next{};
        for (std::size_t s = 0; s < STATES; ++s) {
            const double moved = best[leader] - CHANGE_COST;
            const bool stays = best[s] >= moved;
            next[s] = emission[s] + (stays ? best[s] : moved);
            path[b][s] = static_cast<std::uint8_t>(stays ? s : leader);
        }
        best = next;
    }
    std::vector<std::size_t> states(classes.size());
    states.back() = static_cast<std::size_t>(std::max_element(best.begin(), best.end()) - best.begin());
    for (std::size_t b = classes.size() - 1; b > 0; --b)
        states[b - 1] = path[b][states[b]];

    std::vector<ChordSpan> spans;
    for (std::size_t b = 0; b < states.size(); ++b) {
        if (b > 0 && states[b] == states[b - 1]) {
            ++spans.back().beats;
            continue;
        }
        const BeatChord chord = chord_of_state(states[b], 0.0);
        ChordSpan s;
        s.first_beat = first_beat + static_cast<long long>(b);
        s.beats = 1;
        s.root = chord.root;
        s.quality = chord.quality;
        spans.push_back(s);
    }
    for (ChordSpan& s : spans) {
        s.start_s = std::max(0.0, grid.time_of_beat(static_cast<double>(s.first_beat)));
        s.end_s = std::max(s.start_s, std::min(song_s, grid.time_of_beat(static_cast<double>(s.first_beat + s.beats))));
    }
    spans.front().start_s = 0.0;
    spans.back().end_s = std::max(spans.back().start_s, song_s);
    return spans;
}

std::vector<ChordSpan> detect_chords(const QList<MixerTrack>& tracks, const BeatGrid& grid, std::stop_token stop)
{
    // Each counted row's file, weight and whether it is the bass; every
    // thread reads its own copy.
    std::vector<Row> rows;
    for (const MixerTrack& t : tracks) {
        if (const double weight = key_weight_of_row(t.name); weight > 0.0)
            rows.push_back(Row{t.original_path, weight, t.name == QLatin1String("Bass")});
    }
    if (!rows.empty() || tracks.isEmpty() || !(grid.bpm > 0.0))
        return chords_of_rows(rows, grid, std::move(stop));
    // Nothing pitched: the song is N throughout, as long as its headers say.
    double song_s = 0.0;
    for (const MixerTrack& t : tracks) {
        const SoundFileReader reader(t.original_path);
        song_s = std::max(song_s, static_cast<double>(reader.frames()) / reader.sample_rate());
    }
    const long long first_beat = first_beat_of(grid);
    const auto beats = static_cast<long long>(std::ceil(grid.beats_at(song_s))) - first_beat;
    return {ChordSpan{first_beat, static_cast<int>(std::max(1LL, beats)), 0, ChordQuality::none, 0.0, song_s}};
}

std::vector<ChordSpan> detect_file_chords(const QString& path, const BeatGrid& grid, std::stop_token stop)
{
    return chords_of_rows({Row{path, 1.0, false}}, grid, std::move(stop));
}

QString chord_name(int root, ChordQuality quality)
{
    const Template* t = template_of(quality);
    if (t == nullptr)
        return QStringLiteral("N");
    const bool minor_root = quality == ChordQuality::minor || quality == ChordQuality::minor7 ||
                            quality == ChordQuality::diminished;
    return key_name(root, minor_root).section(QLatin1Char(' '), 0, 0) + QString::fromUtf8(t->suffix);
}

QString chord_name(const ChordSpan& span)
{
    return chord_name(span.root, span.quality);
}

QString transposed_chord_name(const ChordSpan& span, int semitones)
{
    return chord_name(wrapped_class(span.root + semitones), span.quality);
}

const ChordSpan* chord_at(const std::vector<ChordSpan>& spans, double t)
{
    // The first span whose end lies beyond t.
    const auto it = std::upper_bound(spans.begin(), spans.end(), t, [](double x, const ChordSpan& s) { return x < s.end_s; });
    if (it == spans.end() || t < it->start_s)
        return nullptr;
    return &*it;
}

std::optional<double> nearest_chord_change(const std::vector<ChordSpan>& spans, double t, double max_distance_s)
{
    std::optional<double> nearest;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const double at = spans[i].start_s;
        if (std::abs(at - t) <= max_distance_s && (!nearest || std::abs(at - t) < std::abs(*nearest - t)))
            nearest = at;
    }
    return nearest;
}

}  // namespace stemdesk
