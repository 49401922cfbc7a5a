#pragma once

// Drum patterns for the tempo and beat tests: kick, snare and hi-hat as
// decaying sine and noise bursts on a grid of eighth notes, in the styles
// that go with each tempo, written as real files.

#include <QString>

#include <vector>

namespace stemdesk::test {

// One bar of a style, in eighth notes: '.' rest, 'x' a hit, 'X' an
// accented one, 'o' an open hi-hat.
struct Style {
    const char* kick;
    const char* snare;
    const char* hat;
};

inline constexpr Style ROCK{"x...x...", "..x...x.", "XxXxXxXx"};
inline constexpr Style HIP_HOP{"x....x..", "..x...x.", "xxxxxxxx"};
inline constexpr Style HOUSE{"x.x.x.x.", "..x...x.", ".o.o.o.o"};
inline constexpr Style DRUM_AND_BASS{"x....x..", "..x...x.", "xxxxxxxx"};
// Every beat alike: a kick on each, hi-hats on each eighth, no snare.
inline constexpr Style EVEN{"x.x.x.x.", "........", "xxxxxxxx"};

struct Pattern {
    double bpm;
    Style style;
    double first_bar_s;  // where the first bar starts
    double seconds;
    // Beats of the bar before the first that are played (1: the pattern
    // starts on beat 4, a pick-up); at most first_bar_s of them.
    int pickup_beats = 0;
    // A crash cymbal (a second's ring, mostly above 4 kHz) on beat 1 of
    // the first bar and of every so many bars after it; 0: none.
    int crash_every_bars = 0;
    // The snare's level against the kick's (1: as loud as usual).
    double snare_level = 1.0;

    double beat_seconds() const { return 60.0 / bpm; }
    // Where the pattern starts: the pick-up's first beat, or bar 1.
    double start_s() const { return first_bar_s - pickup_beats * beat_seconds(); }
};

// The pattern at `rate` Hz, mono. A little deterministic noise keeps the
// silence between hits from being digital zero.
std::vector<float> drums(const Pattern& p, int rate);

// Writes mono samples as a 16-bit WAV file; answers the path.
QString write_mono(const QString& path, const std::vector<float>& samples, int rate);

}  // namespace stemdesk::test
