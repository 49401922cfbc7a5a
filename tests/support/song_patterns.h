#pragma once

// Songs whose bar lines are known, for the downbeat tests: a drums stem
// (support/drum_patterns), and where asked a bass line and chords whose
// notes change on beat 1 of each bar (or never), written as the stems of a
// song folder with the Mixer's rows for them.

#include <QList>
#include <QString>

#include "mixer/mixer_tracks.h"
#include "support/drum_patterns.h"

namespace stemdesk::test {

struct SongPattern {
    Pattern drums;
    // A bass line of eighth notes from the pattern's start on; its root
    // changes on each bar's first beat (A, D, E, G in turn), or stays on A
    // for the whole song.
    enum class Bass { none, changing, steady };
    Bass bass = Bass::none;
    // Chords struck on every beat (Am, F, C, G in turn), changing on each
    // bar's first beat.
    bool chords = false;
};

// Writes the song's stems into `folder` ("drums.wav", and "bass.wav",
// "other.wav" where it has them; mono, `rate` Hz) and answers the Mixer's
// rows for them ("Drums", "Bass", "Other").
QList<MixerTrack> write_song(const QString& folder, const SongPattern& song, int rate);

}  // namespace stemdesk::test
