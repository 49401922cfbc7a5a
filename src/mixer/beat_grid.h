#pragma once

// A song's beats and bars: a steady tempo and one downbeat, from which
// every beat and bar line follows (four beats to the bar). Times are
// seconds of the song's own time, whatever the playback tempo.
//
// fit_beat_grid() finds the grid in what aubio hears of the drums (or of
// the mix): aubio's tempo is a first guess; the grid is then fitted to the
// onsets themselves, beat by beat, so that it stays on the beat to the end
// of a long song, and moved to double or half the tempo where the onsets
// between (or on every other) beat show that aubio heard the wrong one.
// Which beat starts the bars is the music's to say (mixer/downbeat).

#include <QString>

#include <optional>
#include <stop_token>

#include "audio/onset_track.h"
#include "mixer/downbeat.h"

namespace stemdesk {

struct BeatGrid {
    static constexpr int BEATS_PER_BAR = 4;

    double bpm = 0.0;
    // The first downbeat: bar 1 starts here; the grid runs on both ways.
    double downbeat_s = 0.0;
    // How clearly the music showed that bar 1 starts there, 0 to 1 (see
    // mixer/downbeat): below DOWNBEAT_CLEAR it may be another beat of the
    // bar. A grid given by its numbers, or moved by the user, is sure.
    double downbeat_confidence = 1.0;
    static constexpr double DOWNBEAT_CLEAR = 0.5;

    double beat_seconds() const { return 60.0 / bpm; }
    double bar_seconds() const { return BEATS_PER_BAR * beat_seconds(); }

    // Beats from the first downbeat to `t` (fractional; negative before it).
    double beats_at(double t) const { return (t - downbeat_s) / beat_seconds(); }
    // The time of beat `beats` (as counted by beats_at()).
    double time_of_beat(double beats) const { return downbeat_s + beats * beat_seconds(); }
    // Whether beat `beat` (a whole number) starts a bar.
    static bool is_downbeat(long long beat);

    // The nearest beat's and bar line's time.
    double nearest_beat(double t) const;
    double nearest_bar(double t) const;

    // "bar 17.3": the bar (1 from the first downbeat, 0 and below before
    // it) and the beat in it (1 to 4) that `t` lies in.
    QString bar_text(double t) const;

    // The same tempo with the first downbeat moved to the beat nearest `t`
    // (the user's word: sure).
    BeatGrid with_downbeat_near(double t) const;

    friend bool operator==(const BeatGrid&, const BeatGrid&) = default;
};

// The grid that fits `track` best, bar 1 where `track` and `pitched` show
// it (find_downbeat()); no value when it holds no steady beat (too short,
// silent, or no tempo between 40 and 250 BPM).
std::optional<BeatGrid> fit_beat_grid(const OnsetTrack& track, const PitchedStems& pitched = {});

// track_onsets() and fit_beat_grid() of one file. Throws what reading
// throws.
std::optional<BeatGrid> detect_beat_grid(const QString& path, std::stop_token stop = {});

// "120.0 BPM".
QString bpm_text(double bpm);

}  // namespace stemdesk
