#pragma once

// Songs whose key and chords are known, for the key and chord tests and
// their benches: a
// progression of chords in a key, played by a bass line, chords with a few
// harmonics, a melody and a voice, as the stems of a song folder, with
// drums that would pull the answer elsewhere if they were heard (a tom
// tuned a tritone off the tonic on every beat, besides kick, snare and
// hi-hats).

#include <QList>
#include <QString>

#include <vector>

#include "harmony/chords.h"
#include "mixer/mixer_tracks.h"

namespace stemdesk::test {

enum class Progression {
    pop,          // I–V–vi–IV
    two_five_one, // ii7–V7–Imaj7–Imaj7
    minor,        // i–iv–v–i (natural minor)
    blues,        // the 12-bar blues: I7 ×4, IV7 ×2, I7 ×2, V7, IV7, I7, V7
    minor_two_five, // ii°–V7–i–i (harmonic minor's dominant)
};

// "I-V-vi-IV", "ii-V-I", "i-iv-v", "blues", "iio-V7-i".
QString progression_name(Progression progression);

struct HarmonySong {
    Progression progression = Progression::pop;
    int tonic = 0;        // 0 = C
    double bpm = 100.0;   // four beats a bar, a chord a bar
    double cents = 0.0;   // the whole song's tuning off A = 440 Hz
    int rate = 44100;
    bool drums = true;
    int min_bars = 8;
    // The bass and the chords with eight partials falling as 1/√h rather
    // than a few as 1/h, as plucked and struck strings sound: their 7th
    // harmonic, a third of a semitone below the minor seventh, is loud.
    bool bright = false;

    bool minor() const { return progression == Progression::minor || progression == Progression::minor_two_five; }
    // The progression played as often as it takes to last min_bars or more.
    int bars() const;
    double seconds() const { return bars() * 4 * 60.0 / bpm; }
};

// Writes the song's stems into `folder` (mono 16-bit WAV: "bass.wav",
// "piano.wav" the chords, "other.wav" the melody, "vocals.wav", and
// "drums.wav" where it has them) and answers the Mixer's rows for them, in
// the Mixer's order.
QList<MixerTrack> write_harmony_song(const QString& folder, const HarmonySong& song);

// The chord played on each beat of `song` (a chord a bar, the first bar's
// first beat at 0 s): root as a pitch class, 0 = C.
struct SongChord {
    int root = 0;
    ChordQuality quality = ChordQuality::none;
};
std::vector<SongChord> chords_of_beats(const HarmonySong& song);

// Writes `seconds` of white noise at -12 dBFS (mono, 16-bit WAV) to `path`;
// answers the path.
QString write_noise(const QString& path, double seconds, int rate);

// What the tests of the analysis commands read besides songs, written into
// `folder`: "noise.wav" (10 s of noise at 44.1 kHz), an "empty" folder, and
// "notes.wav", which begins as a WAV file does and holds nothing else.
// False when one could not be written.
bool write_odd_inputs(const QString& folder);

// A stem with no pitch to hear, at 44.1 kHz: "noise", "drums" (a rock
// pattern at 120 BPM) or "silence" (5 s of it); answers the path.
QString write_pitchless_stem(const QString& path, const QString& kind, double seconds);

}  // namespace stemdesk::test
