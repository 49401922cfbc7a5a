#pragma once

// The chord of each beat, from the pitched stems: each row's pitch classes
// beat by beat (harmony/chroma's PitchSpanReader, on the song's BeatGrid),
// weighted as the key weighs them (key_weight_of_row: never the drums),
// folded at the song's own tuning (peaks far between two notes, as a 7th
// harmonic, left out), matched against templates of five
// chord qualities on every root (a major seventh chord is named as its
// triad: its seventh, sounding in the chords alone where the melody
// dwells on the triad, is too faint to tell it apart from one), the bass row's classes hinting at the
// root; then merged over beats into spans by a Viterbi path that pays for
// every change (see chords.cpp for why that rather than a median).

#include <QList>
#include <QString>

#include <optional>
#include <stop_token>
#include <vector>

#include "harmony/chroma.h"
#include "mixer/beat_grid.h"
#include "mixer/mixer_tracks.h"

namespace stemdesk {

enum class ChordQuality {
    none,        // "N": silence, noise, nothing pitched
    major,       // C
    minor,       // Cm
    dominant7,   // C7
    minor7,      // Cm7
    diminished,  // Cdim
};

// A chord held over whole beats. Beats are counted as BeatGrid::beats_at
// counts them: 0 is bar 1's first beat, negative ones lie before it.
struct ChordSpan {
    long long first_beat = 0;
    int beats = 0;
    int root = 0;  // pitch class, 0 = C … 11 = B; 0 for none
    ChordQuality quality = ChordQuality::none;
    double start_s = 0.0;  // of the song's own time; the first span starts at 0
    double end_s = 0.0;    // the last span ends at the song's end

    friend bool operator==(const ChordSpan&, const ChordSpan&) = default;
};

// One beat's best chord, before the spans are smoothed.
struct BeatChord {
    int root = 0;
    ChordQuality quality = ChordQuality::none;
    double score = 0.0;  // the template's fit with the bass's hint, 0 to about 1.3
    friend bool operator==(const BeatChord& a, const BeatChord& b) { return a.root == b.root && a.quality == b.quality; }
};

// The chord whose template fits `classes` best, the share of `bass` (the
// bass row's classes of the same beat, empty without one) at a root
// counting for it; "N" where `classes` hold nothing or fit no chord (as
// noise, whose classes are all about as strong).
BeatChord chord_of_classes(const PitchClasses& classes, const PitchClasses& bass = {});

// The spans of beats whose classes are `classes` (beat first_beat + i for
// classes[i]) with the bass's of the same beats (empty, or as many), on
// `grid`, the song lasting `song_s`. Beats far quieter than the song's
// loud ones are "N".
std::vector<ChordSpan> chord_spans(const std::vector<PitchClasses>& classes, const std::vector<PitchClasses>& bass,
                                   const BeatGrid& grid, long long first_beat, double song_s);

// The chords of the song whose rows are `tracks` on `grid`: each counted
// row's original read once, the rows at once on threads of their own
// (core/task's parallel_for). One "N" span as long as the longest row
// when no row counts (drums alone); empty without rows. For background
// work: throws std::runtime_error naming the file when one cannot be read,
// and "Cancelled" when `stop` is requested.
std::vector<ChordSpan> detect_chords(const QList<MixerTrack>& tracks, const BeatGrid& grid, std::stop_token stop = {});

// The chords of one sound file read alone (a whole mix), without a bass
// row's hint.
std::vector<ChordSpan> detect_file_chords(const QString& path, const BeatGrid& grid, std::stop_token stop = {});

// "C", "Am7", "F♯", "B♭7", "C♯dim", "N": the root spelt as
// key_name spells the key of that tonic (a major chord's root as a major
// key's, a minor or diminished one's as a minor key's).
QString chord_name(int root, ChordQuality quality);
QString chord_name(const ChordSpan& span);
// The span's name with its root moved by `semitones` (any sign): what
// sounds when the song is played transposed. "N" stays "N".
QString transposed_chord_name(const ChordSpan& span, int semitones);

// The span sounding at `t` (seconds), or null before the first and from
// the last's end.
const ChordSpan* chord_at(const std::vector<ChordSpan>& spans, double t);

// The time of the change of chord nearest `t` (a span's start, the
// first's excepted), when one lies within `max_distance_s`; for snapping a
// loop's ends to where the harmony moves.
std::optional<double> nearest_chord_change(const std::vector<ChordSpan>& spans, double t, double max_distance_s);

}  // namespace stemdesk
