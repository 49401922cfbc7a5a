#pragma once

// The song's key, from its pitched stems: their pitch classes over the
// whole song (harmony/chroma), the bass and the melody's rows ("Bass";
// "Other", "Melody", "Piano", "Guitar"; "No vocals" of a two-stem
// separation) in full, the vocals at half, the drums and their details
// never (a drum's noise has every pitch class and no key); the bass is read
// as a line, its notes without their overtones (pitch_parts_of_row: a
// bass's 5th harmonics put a major third over every minor chord it roots,
// and FluidSynth's fingered bass made four minor songs of twelve "key
// unclear" against their parallel major, and two ii-V-I songs their
// dominant's). The classes are
// correlated with the Krumhansl–Kessler profiles of the 24 major and minor
// keys; see song_key.cpp for why those and how sure the answer is.

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <stop_token>

#include "harmony/chroma.h"
#include "mixer/mixer_tracks.h"

namespace stemdesk {

struct SongKey {
    int tonic = 0;       // pitch class, 0 = C … 11 = B
    bool minor = false;
    // How clearly the music holds to this key rather than another, 0 to 1;
    // below KEY_CLEAR_CONFIDENCE the key is unclear (is_clear()).
    double confidence = 0.0;

    bool is_clear() const;
    friend bool operator==(const SongKey&, const SongKey&) = default;
};

// Below this confidence a key is reported as unclear. Generated songs of
// clear keys score 0.6 and more; noise, drums and a lone chord's
// ambiguity stay below it (tests/core/test_song_key).
inline constexpr double KEY_CLEAR_CONFIDENCE = 0.35;

// The correlation (Pearson's r, -1 to 1) of `classes` with each key's
// profile: index tonic for the major keys, 12 + tonic for the minor ones.
std::array<double, 24> key_correlations(const PitchClasses& classes);

// The key that `classes` correlate with best, and how sure. No value when
// they hold nothing (silence).
std::optional<SongKey> key_of_classes(const PitchClasses& classes);

// How much a row of the Mixer counts towards the key (see above): 0 for
// the drums, the drum details and rows of other names.
double key_weight_of_row(const QString& row_name);

// How a row's peaks are read for the key: the bass's as a line
// (harmony/chroma's PitchParts), every other row's as notes. The chords
// read every row as notes: their templates hold the harmonics, and the
// bass's root, overtones and all, is their hint.
PitchParts pitch_parts_of_row(const QString& row_name);

// The key of the song whose rows are `tracks`, each row's original read
// once, the rows at once on threads of their own (core/task's
// parallel_for). No value when no row counts or they hold only silence.
// For the Mixer's background work: throws std::runtime_error naming the
// file when one cannot be read, and "Cancelled" when `stop` is requested.
std::optional<SongKey> detect_song_key(const QList<MixerTrack>& tracks, std::stop_token stop = {});

// The key of one sound file read alone (a whole mix, or a stem).
std::optional<SongKey> detect_file_key(const QString& path, std::stop_token stop = {});

// "C major", "F♯ minor", "B♭ major": the spelling musicians use for each
// key (flats for F, B♭, E♭, A♭, D♭ major and D, G, C, F minor; F♯ major,
// C♯, F♯, G♯ minor with sharps; E♭ minor rather than D♯ minor).
QString key_name(int tonic, bool minor);
QString key_name(const SongKey& key);

// The key moved by `semitones` (any sign, whole octaves dropped), mode and
// confidence kept: E minor at -2 is D minor.
SongKey transposed(const SongKey& key, int semitones);

}  // namespace stemdesk
