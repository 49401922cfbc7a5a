#pragma once

// Which beat starts the bars. With the tempo found (see mixer/beat_grid),
// each of the four beats of a bar is a candidate for bar 1, and the music
// votes: the kick on 1 (and 3) more than on 2 and 4, the snare on 2 and 4,
// a crash ringing from a bar line, and the bass notes and the harmony
// changing on 1 more than on any other beat. How far the winner stands
// above the runner-up is the confidence: near 0 where nothing told (or two
// beats told alike, a kick on 1 and 3 and nothing else), near 1 where the
// music was clear.
//
// Pure functions of analyses already made: no file is read here.

#include <vector>

#include "audio/onset_track.h"

namespace stemdesk {

// What the pitched stems hold, as track_chroma() hears them over the bands
// below: the bass's notes, and the harmony of the chord instruments
// ("Other", "Piano", "Guitar").
struct PitchedStems {
    static constexpr double BASS_LOW_HZ = 30.0;
    static constexpr double BASS_HIGH_HZ = 400.0;
    static constexpr double HARMONY_LOW_HZ = 100.0;
    static constexpr double HARMONY_HIGH_HZ = 2000.0;

    std::vector<ChromaTrack> bass;
    std::vector<ChromaTrack> harmony;
};

struct Downbeat {
    double time_s = 0.0;      // bar 1, a beat of the grid
    double confidence = 0.0;  // 0 to 1
};

// Of the beats phase_s + k·period_s (seconds), the bar line the rhythm
// (`rhythm`, the drums' onsets or the mix's) and `pitched` show: the first
// such beat at or after the music starts, where its sound starts (in the
// rhythm from `rhythm_start_s` on, or in a pitched stem earlier). A song
// that starts on beat 4 (a pick-up) has bar 1 on the beat after.
Downbeat find_downbeat(const OnsetTrack& rhythm, double period_s, double phase_s, double rhythm_start_s,
                       const PitchedStems& pitched = {});

}  // namespace stemdesk
